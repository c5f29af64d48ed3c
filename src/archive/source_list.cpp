// The packed list of an archive's files.
#include "archive/source_list.h"

#include <algorithm>
#include <string_view>

#include "platform/text_rules.h"

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

// Each unit as UTF-8 would encode it, a lone surrogate included, so that any
// text comes back exactly; a valid pair is one four-byte sequence.
void AppendPacked(std::string& out, const Text& text) {
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] < 0x80) {  // most paths are ASCII
      out += static_cast<char>(text[at++]);
      continue;
    }
    platform::AppendUtf8(out, platform::NextCodePoint(text, at));
  }
}

// The packed bytes are always whole sequences that AppendPacked wrote, lone
// surrogates among them, so the lenient decoder takes every one.
Text Unpack(const char* p, std::size_t length) {
  const std::string_view bytes(p, length);
  Text text;
  text.reserve(length);
  for (std::size_t at = 0; at < length;) {
    if (static_cast<unsigned char>(p[at]) < 0x80) {  // most paths are ASCII
      text += static_cast<char16_t>(p[at++]);
      continue;
    }
    char32_t c = platform::kReplacementCharacter;
    const std::size_t taken = platform::DecodeUtf8Lenient(bytes, at, c);
    platform::AppendUtf16(text, c);
    at += taken == 0 ? 1 : taken;
  }
  return text;
}

}  // namespace

void SourceList::Resize(std::size_t slots) {
  // Exactly the size asked for, not the vector's own doubling.
  slots_.reserve(slots);
  slots_.resize(slots);
  if (slots <= 1) blocks_.clear();
}

Text SourceList::Get(std::size_t slot) const {
  const Slot& s = slots_[slot];
  if (s.length == 0) return Text();
  return Unpack(blocks_[s.block].data() + s.offset, s.length);
}

void SourceList::SetJoined(std::size_t slot, const Text& first, const Text& second) {
  const std::size_t most = (first.size() + second.size()) * 3;
  if (blocks_.empty() || blocks_.back().size() + most > blocks_.back().capacity()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlockSize, most));
  }
  std::string& block = blocks_.back();
  Slot& s = slots_[slot];
  s.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  s.offset = static_cast<std::uint32_t>(block.size());
  AppendPacked(block, first);
  AppendPacked(block, second);
  s.length = static_cast<std::uint32_t>(block.size() - s.offset);
}
