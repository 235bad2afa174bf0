#pragma once
// The multipart/form-data body, written here rather than by libcurl so that parts carry no
// Content-Type of their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::http_client {

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;  // file parts only
  std::string content;
};

// A fresh boundary: 32 hexadecimal digits from the system's random source behind a
// fixed prefix, so it cannot be guessed by the content's author.
std::string make_multipart_boundary();

// "multipart/form-data; boundary={boundary}"
std::string multipart_content_type(std::string_view boundary);

// Every part as "--boundary", a Content-Disposition line (form-data; name="..."; and
// filename="..." for files), a blank line and the content; then "--boundary--".
// In names and file names '"' becomes %22, CR %0D and LF %0A.
std::string write_multipart_body(const std::vector<MultipartPart>& parts,
                                 std::string_view boundary);

// A name or file name as a Content-Disposition line holds it: quoted, with '"' as %22, CR as
// %0D and LF as %0A.
void append_disposition_quoted(std::string& out, std::string_view text);

// The file name a file part is sent under: the path's last component when there is one
// and it is valid UTF-8, else "upload.bin".
std::string attachment_file_name(std::string_view path);

}  // namespace tarmel::http_client
