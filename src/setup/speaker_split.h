// Splits a speaker-embedding network (a ResNet export whose tail is
// statistics pooling and one linear layer) into the two files the diarizer
// loads: the trunk, an ONNX model that ends where the pooling starts
// ([B, 256, 10, T'] frames), and the head, the linear layer's `weight`
// [256, 5120] and `bias` [256] as a float32 .npz.
//
// The model is read as protocol-buffers bytes, without an ONNX library. The
// trunk's one output is the tensor that the first ReduceMean over the last
// axis of a four-dimensional tensor reads (float, its dimensions symbolic);
// it keeps the graph's inputs, opsets and metadata and the nodes and
// initializers that tensor depends on. The head is the Gemm, or MatMul then
// Add, that makes the graph's output from statistics of that tensor alone;
// its weight is written [256, 5120] whichever way the model stores it. A
// model of any other shape gives "не удалось подготовить сеть говорящих: "
// and the reason; on any failure neither output file is left behind.
//
// Thread-safe (no shared state).
//
//   base::Error err = setup::SplitSpeakerModel(dir + "/full.onnx", dir + "/embedding.onnx",
//                                              dir + "/embedding_head.npz");
#ifndef SLOGAR_SETUP_SPEAKER_SPLIT_H_
#define SLOGAR_SETUP_SPEAKER_SPLIT_H_

#include <string>

#include "base/error.h"

namespace setup {

// Writes the trunk of `full_onnx` to `trunk_out` and its head to
// `head_npz_out`; both files or neither.
base::Error SplitSpeakerModel(const std::string& full_onnx, const std::string& trunk_out,
                              const std::string& head_npz_out);

}  // namespace setup

#endif  // SLOGAR_SETUP_SPEAKER_SPLIT_H_
