#include "rpc/websocket_download.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace tarmel::rpc {

std::string websocket_accept(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> out{};
  const int n = EVP_EncodeBlock(out.data(), digest.data(), SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

bool is_websocket_key(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i) {
    const char c = key[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::string websocket_switch_head(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         websocket_accept(key) + "\r\n\r\n";
}

std::string websocket_frame_head(std::uint8_t opcode, std::uint64_t length) {
  std::string head;
  head += static_cast<char>(0x80 | opcode);
  if (length < 126) {
    head += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    head += static_cast<char>(126);
    head += static_cast<char>(length >> 8);
    head += static_cast<char>(length & 0xFF);
  } else {
    head += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      head += static_cast<char>((length >> shift) & 0xFF);
  }
  return head;
}

std::string websocket_close_frame(std::uint16_t code, std::string_view reason) {
  // A control frame carries at most 125 bytes: the code's two and up to 123 of reason,
  // never ending inside a UTF-8 sequence.
  if (reason.size() > 123) {
    std::size_t end = 123;
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
    reason = reason.substr(0, end);
  }
  std::string frame = websocket_frame_head(kWsClose, 2 + reason.size());
  frame += static_cast<char>(code >> 8);
  frame += static_cast<char>(code & 0xFF);
  frame += reason;
  return frame;
}

std::optional<std::string_view> query_parameter(std::string_view path, std::string_view name) {
  auto q = path.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = path.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tarmel::rpc
