/*
 * Guesses a content type by trying rules in a fixed order, where the first match wins. Markup is
 * looked for after leading white space, while the signature table and the MP4 check compare from
 * the very first byte. Input that passes all of these is judged by its bytes: one binary control
 * byte makes it an octet stream, otherwise it is plain text, as is empty input. The returned views
 * point at string literals, so they stay valid after the input is gone.
 */
#include "platform/http/sniff.h"

#include <array>
#include <cstdint>

namespace platform::http {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

bool IsWhiteSpace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out because text may
// contain them. Bytes from 0x80 up also count as text, so UTF-8 passes.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view SkipWhiteSpace(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && IsWhiteSpace(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// An HTML tag signature: the name matched without regard to case, then a space or ">".
bool MatchesTag(std::string_view data, std::string_view tag) {
  // The extra byte is the terminator read below; a tag cut off right after its name does not
  // match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    // Only the data is upper-cased, so the tags in the table must be upper case already.
    if (Upper(data[i]) != tag[i]) return false;
  }
  // The terminator keeps short names from matching longer ones: in "<body>" the tag "<B" is
  // followed by 'o', so it fails and "<BODY" matches later.
  const char end = data[tag.size()];
  return end == ' ' || end == '>';
}

// A byte signature where '\xFF' positions in `mask` must match exactly and '\0' positions are free.
struct Signature {
  // Free positions must hold '\0' here, since the masked data byte, which is 0 there, is compared
  // with the pattern byte itself.
  std::string_view pattern;
  std::string_view mask;  // empty: every byte must match
  std::string_view type;
};

bool Matches(std::string_view data, const Signature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    const auto mask = sig.mask.empty() ? 0xFF : static_cast<unsigned char>(sig.mask[i]);
    if ((static_cast<unsigned char>(data[i]) & mask) != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

using namespace std::string_view_literals;

constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
    "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv};

// The sv suffix keeps the zero bytes inside a pattern, which a plain C string would end at. Some
// literals are split because a hex escape takes in every hex digit after it: "\x00asm" in one
// piece would read the 'a' as part of the escape.
const Signature kSignatures[] = {
    {"%PDF-"sv, ""sv, "application/pdf"sv},
    {"%!PS-Adobe-"sv, ""sv, "application/postscript"sv},
    {"\xFE\xFF"sv, ""sv, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE"sv, ""sv, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF"sv, ""sv, kText},
    {"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"sv},
    {"BM"sv, ""sv, "image/bmp"sv},
    {"GIF87a"sv, ""sv, "image/gif"sv},
    {"GIF89a"sv, ""sv, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, ""sv, "image/png"sv},
    {"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"sv},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    {"ID3"sv, ""sv, "audio/mpeg"sv},
    {"OggS\x00"sv, ""sv, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
    {"\x1A\x45\xDF\xA3"sv, ""sv, "video/webm"sv},
    {"\x00\x01\x00\x00"sv, ""sv, "font/ttf"sv},
    {"OTTO"sv, ""sv, "font/otf"sv},
    {"ttcf"sv, ""sv, "font/collection"sv},
    {"wOFF"sv, ""sv, "font/woff"sv},
    {"wOF2"sv, ""sv, "font/woff2"sv},
    {"\x1F\x8B\x08"sv, ""sv, "application/x-gzip"sv},
    {"PK\x03\x04"sv, ""sv, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, "application/x-rar-compressed"sv},
    {"\x00"
     "asm"sv,
     ""sv, "application/wasm"sv},
};

// Needs four readable bytes from `at`, which the caller checks. For example, 00 00 00 18 gives 24.
std::uint32_t BigEndian32(std::string_view data, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

// An MP4 file opens with an "ftyp" box whose major or a compatible brand starts with "mp4".
bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t box_size = BigEndian32(data, 0);
  if (box_size < 12 || box_size > data.size() || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes each, but only three are compared, so "mp41" and "mp42" both match. A
  // box of 24 bytes has brands at 8, 16 and 20.
  for (std::size_t at = 8; at + 3 <= box_size; at += 4) {
    if (at == 12) continue;  // the minor version, not a brand
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffLength));
  const std::string_view text = SkipWhiteSpace(data);
  for (std::string_view tag : kHtmlTags) {
    if (MatchesTag(text, tag)) return kHtml;
  }
  if (text.starts_with("<!--")) return kHtml;
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  // This passes the untrimmed data: " %PDF-" with a leading space matches no signature and ends up
  // as plain text. It also has to precede the binary scan, as UTF-16 text after its byte-order
  // mark usually contains zero bytes.
  for (const Signature& sig : kSignatures) {
    if (Matches(data, sig)) return sig.type;
  }
  if (IsMp4(data)) return "video/mp4";
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return kText;
}

}  // namespace platform::http
