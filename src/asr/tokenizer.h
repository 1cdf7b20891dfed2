// The recogniser's vocabulary: SentencePiece pieces read from the model's
// tokenizer file, and the mapping of token numbers to text.
//
// Only the pieces' texts are read (the protocol-buffers walk is written by
// hand: top-level field 1 entries, each with its own field 1 text). Token i
// is Pieces()[i]; the transducer's blank is one past the last piece.
//
// Thread rule: immutable after NewTokenizer; thread-safe.
//
//   asr::Tokenizer tok;
//   if (auto err = asr::NewTokenizer(bytes, &tok)) return err;
//   std::string text = tok.Decode(tokens);   // "▁При" "вет" -> "Привет"
#ifndef SLOGAR_ASR_TOKENIZER_H_
#define SLOGAR_ASR_TOKENIZER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace asr {

inline const base::Error kErrBadTokenizer = base::Error::New("не разобрал токенизатор");

class Tokenizer {
 public:
  Tokenizer() = default;
  explicit Tokenizer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  const std::vector<std::string>& Pieces() const { return pieces_; }
  int64_t BlankID() const { return static_cast<int64_t>(pieces_.size()); }

  // The pieces of `tokens` joined (numbers outside the vocabulary are
  // skipped), every "▁" made a space, white space trimmed at both ends.
  std::string Decode(std::span<const int64_t> tokens) const;

 private:
  std::vector<std::string> pieces_;
};

// Reads the pieces of a SentencePiece model file. The walk ends quietly at
// the first damaged field, keeping what it read; kErrBadTokenizer when no
// piece was found.
base::Error NewTokenizer(std::string_view bytes, Tokenizer* out);

}  // namespace asr

#endif  // SLOGAR_ASR_TOKENIZER_H_
