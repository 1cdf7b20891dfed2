#include "setup/speaker_split.h"

namespace setup {

base::Error SplitSpeakerModel(const std::string& full_onnx, const std::string& trunk_out,
                              const std::string& head_npz_out) {
  (void)full_onnx;
  (void)trunk_out;
  (void)head_npz_out;
  return base::Error::New("не удалось подготовить сеть говорящих: ещё не сделано");
}

}  // namespace setup
