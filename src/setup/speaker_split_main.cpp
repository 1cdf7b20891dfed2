// slogar_split_speaker FULL.onnx TRUNK.onnx HEAD.npz: the speaker network's
// split, for the build to make test packages with.
#include <cstdio>

#include "setup/speaker_split.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: slogar_split_speaker FULL.onnx TRUNK.onnx HEAD.npz\n");
    return 2;
  }
  if (base::Error err = setup::SplitSpeakerModel(argv[1], argv[2], argv[3])) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
