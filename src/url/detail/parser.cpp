// The basic URL parser of the URL Standard (without state override), over UTF-8 bytes.

#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "url/detail/host.hpp"
#include "url/detail/parser.hpp"
#include "url/detail/percent.hpp"
#include "url/errors.hpp"
#include "url/url.hpp"

namespace tarmel::url::detail {
namespace {

// States of the basic URL parser; step() handles one byte in the current state.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// kEof is fed once after the last byte, so every state can finish what it has buffered.
constexpr int kEof = -1;
// Serialisations are kept below 4 GiB, as positions inside them are 32-bit elsewhere.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Exactly two characters: an ASCII letter followed by ':' or '|', e.g. "C|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter at the start must be followed by the end, '/', '\\', '?' or '#'; "c:x" does not
// count.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The comparison is made lower-cased, so "%2E." also counts as a double dot.
bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lower(s) == "%2e";
}

}  // namespace

class Parser {
 public:
  // Strips leading and trailing bytes up to 0x20 (C0 controls and space), then removes every tab,
  // CR and LF anywhere in the input.
  Parser(std::string_view raw, const Url* base) : base_(base) {
    std::size_t b = 0;
    std::size_t e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    input_.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
      if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input_.push_back(raw[i]);
  }

  Result<Url> run() {
    // A first bound on size; the finished serialisation is checked against kMaxLength again at the
    // end.
    if (input_.size() > kMaxLength / 4) return fail(errors::kOverflow);
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    // The loop visits each byte and then kEof once. A state repeats a byte with --p_ or skips one
    // with ++p_, and the loop's ++p_ follows either way.
    for (p_ = 0;; ++p_) {
      const int c =
          p_ < n ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p_)]) : kEof;
      if (const char* err = step(c)) return fail(err);
      // A state that steps back at kEof is given kEof again; a skip at kEof simply ends the loop.
      if (p_ >= n) break;
    }
    if (url_.href().size() > kMaxLength) return fail(errors::kOverflow);
    return std::move(url_);
  }

 private:
  bool special() const { return is_special_scheme(url_.scheme_); }
  // remaining() is the text after the current byte; it is empty at or past the last byte.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // Unlike remaining(), this starts at the current byte itself.
  std::string_view rest_from_pointer() const {
    const auto at = static_cast<std::size_t>(p_);
    return at < input_.size() ? std::string_view(input_).substr(at) : std::string_view();
  }
  // A backslash ends the authority only for special schemes.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // Room for every segment still to come, made when the list is full: a path of many empty
  // segments ("////") is then not moved at each doubling of its list.
  void make_room_for_segments() {
    auto& path = url_.path_;
    if (path.size() < path.capacity()) return;
    std::size_t more = 2;  // the segment this character ends, and the last one
    for (char ch : remaining()) {
      if (ch == '?' || ch == '#') break;
      if (ch == '/' || (ch == '\\' && special())) ++more;
    }
    path.reserve(path.size() + more);
  }

  // A file path whose only segment is a normalised drive letter such as "C:" keeps it, so ".."
  // cannot climb above the drive.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  void set_host(ParsedHost h) {
    url_.host_kind_ = h.kind;
    url_.host_ = std::move(h.text);
  }

  // The text is copied into error_, so the returned pointer stays valid after host is gone, until
  // the next host error.
  const char* host_error(const Result<ParsedHost>& host) {
    error_ = host.error();
    return error_.c_str();
  }

  // One step of the state machine for the byte `c` (or kEof). Returns a failure text or null.
  const char* step(int c);

  // input_ is the cleaned input. p_ indexes it and may briefly be -1 when a state restarts or
  // steps back before the first byte.
  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // buffer_ collects the current state's scheme, authority, host, port, path segment or query
  // text.
  std::string buffer_;
  std::ptrdiff_t p_ = 0;
  // at_sign_seen_ and password_token_seen_ last over the whole authority; inside_brackets_ keeps
  // the ':' inside an IPv6 literal from starting a port.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::string error_;
};

const char* Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_alpha(c)) {
        buffer_.push_back(ascii_lower(static_cast<char>(c)));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        // Stepping back makes NoScheme read the same first byte.
        --p_;
      }
      return nullptr;

    case State::Scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lower(static_cast<char>(c)));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::File;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (!remaining().empty() && remaining().front() == '/') {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          // Otherwise, e.g. "mailto:x", the rest of the input is an opaque path.
          url_.opaque_path_ = true;
          state_ = State::OpaquePath;
        }
      } else {
        // Not a scheme after all: setting p_ to -1 restarts from byte 0, since the loop's
        // increment turns it into 0.
        buffer_.clear();
        state_ = State::NoScheme;
        p_ = -1;
      }
      return nullptr;

    case State::NoScheme:
      if (base_ == nullptr) return errors::kRelativeWithoutBase;
      // Against a base with an opaque path, only fragment-only input such as "#x" is accepted; it
      // copies everything from the base but the fragment.
      if (base_->opaque_path_ && c != '#') return errors::kRelativeWithOpaqueBase;
      if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.opaque_ = base_->opaque_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      } else {
        state_ = base_->scheme_ != "file" ? State::Relative : State::File;
        --p_;
      }
      return nullptr;

    case State::SpecialRelativeOrAuthority:
      // With two slashes the parser goes to the authority and ++p_ skips the second one; otherwise
      // the byte is reread as a relative reference.
      if (c == '/' && !remaining().empty() && remaining().front() == '/') {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return nullptr;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return nullptr;

    // Relative input always keeps the base's scheme. Without a leading slash it also inherits the
    // authority, path and query, and a path-relative reference drops the base's last segment and
    // query.
    case State::Relative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::RelativeSlash;
      } else {
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::Path;
          --p_;
        }
      }
      return nullptr;

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      return nullptr;

    // Expects "//" but accepts fewer: with one slash or none the byte is reread, so
    // "http:example.com" still reaches the authority.
    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && !remaining().empty() && remaining().front() == '/')
        ++p_;
      else
        --p_;
      return nullptr;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return nullptr;

    case State::Authority:
      if (c == '@') {
        // A '@' earlier in the authority is put back as "%40" in front of this buffer, so it stays
        // part of the userinfo.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // The first ':' in the whole userinfo splits username from password; later colons go
          // into the password.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                         static_cast<unsigned char>(b), EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (ends_authority(c)) {
        if (at_sign_seen_ && buffer_.empty()) return errors::kEmptyHost;
        // p_ goes back to the first byte after the last '@' (or the start of the authority), so
        // Host state rereads the buffered text and this byte.
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return nullptr;

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return errors::kEmptyHost;
        // Passing !special() makes the host opaque for non-special schemes.
        auto host = parse_host(buffer_, !special());
        if (!host) return host_error(host);
        set_host(std::move(*host));
        buffer_.clear();
        state_ = State::Port;
      } else if (ends_authority(c)) {
        --p_;
        if (special() && buffer_.empty()) return errors::kEmptyHost;
        auto host = parse_host(buffer_, !special());
        if (!host) return host_error(host);
        set_host(std::move(*host));
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      }
      return nullptr;

    case State::Port:
      if (is_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
      } else if (ends_authority(c)) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          // The bound is checked after each digit, so "99999999" fails at its fifth digit instead
          // of wrapping around.
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > 65535) return errors::kInvalidPort;
          }
          const auto dflt = default_port(url_.scheme_);
          // A port equal to the scheme's default, e.g. 443 for https, is not stored.
          if (dflt && *dflt == port)
            url_.port_.reset();
          else
            url_.port_ = static_cast<std::uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        // Any other byte, such as a letter, makes the port invalid.
        return errors::kInvalidPort;
      }
      return nullptr;

    case State::File:
      // The host is cleared first; the base's host replaces it below when it is inherited.
      url_.scheme_ = "file";
      url_.host_kind_ = HostKind::Empty;
      url_.host_.clear();
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_kind_ = base_->host_kind_;
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          // A reference that starts with a drive letter replaces the base's whole path instead of
          // dropping its last segment.
          if (!starts_with_windows_drive_letter(rest_from_pointer()))
            shorten_path();
          else
            url_.path_.clear();
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      return nullptr;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::Path;
        --p_;
      }
      return nullptr;

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          state_ = State::Path;  // the buffer becomes the first path segment
        } else if (buffer_.empty()) {
          url_.host_kind_ = HostKind::Empty;
          url_.host_.clear();
          state_ = State::PathStart;
        } else {
          auto host = parse_host(buffer_, false);
          if (!host) return host_error(host);
          // A parsed host of "localhost" becomes the empty host for file URLs.
          if (host->text == "localhost") {
            url_.host_kind_ = HostKind::Empty;
            url_.host_.clear();
          } else {
            set_host(std::move(*host));
          }
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return nullptr;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        // For special schemes a leading slash is consumed here, so Path state never sees it as an
        // empty segment.
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query_ = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --p_;
      }
      return nullptr;

    case State::Path:
      if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
        const bool slash = c == '/' || (special() && c == '\\');
        make_room_for_segments();
        // ".." removes the last segment. At the end of the path it also leaves an empty one, so
        // "/a/.." gives "/".
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          url_.path_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          // The first segment of a file path written as "C|" is stored as "C:".
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        }
      } else {
        // buffer_ holds the segment already encoded byte by byte, which is why the dot tests also
        // accept the "%2e" forms.
        append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      }
      return nullptr;

    case State::OpaquePath:
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
      } else if (c != kEof) {
        append_encoded(url_.opaque_, static_cast<unsigned char>(c), EncodeSet::C0Control);
      }
      return nullptr;

    case State::Query:
      // The query is buffered and encoded in one go at '#' or the end, using the special-query set
      // for special schemes.
      if (c == '#' || c == kEof) {
        append_encoded(*url_.query_, buffer_,
                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return nullptr;

    case State::Fragment:
      // Every remaining byte, any further '#' included, goes into the fragment.
      if (c != kEof)
        append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
      return nullptr;
  }
  return nullptr;
}

// Each call builds a fresh Parser, so no state is shared between parses.
Result<Url> parse_url(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

}  // namespace tarmel::url::detail
