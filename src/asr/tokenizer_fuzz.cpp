// Fuzz target: any bytes as a SentencePiece model file. A vocabulary that
// reads has pieces, and decoding any token numbers, in or out of range,
// gives text without blanks at its ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "asr/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  asr::Tokenizer tok;
  if (asr::NewTokenizer(bytes, &tok)) return 0;
  if (tok.Pieces().empty()) std::abort();
  std::vector<int64_t> tokens = {-1, tok.BlankID(), tok.BlankID() + 1};
  for (size_t i = 0; i < size && tokens.size() < 64; ++i)
    tokens.push_back(data[i] % (tok.BlankID() + 2));
  const std::string text = tok.Decode(tokens);
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) std::abort();
  return 0;
}
