#pragma once
// The parts of a request URL as Postman's URL object holds them beside `raw`, split the way
// Postman's own tools split a raw URL: tools that build the address from the parts (the
// command-line runner among them) then send what `raw` says. "{{name}}" references are
// never split.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::exporter {

struct PostmanUrlParts {
  std::optional<std::string> protocol;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::vector<std::string> host;
  std::optional<std::string> port;
  std::vector<std::string> path;
  std::optional<std::string> hash;
};

// `url` without its query (everything from the first "?" already cut off).
PostmanUrlParts split_postman_url(std::string_view url);

}  // namespace tarmel::exporter
