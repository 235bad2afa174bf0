// Reads YAML on stdin with the program's YAML reader and writes the tree as compact JSON on
// stdout, or "error: " and the reader's message (exit 1): lets the tests set the reader
// beside other YAML readers.
#include <iostream>
#include <iterator>
#include <string>

#include "json/write.hpp"
#include "openapi/yaml_reader.hpp"

int main() {
  const std::string text((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
  auto tree = tarmel::openapi::parse_yaml(text);
  if (!tree.ok()) {
    std::cout << "error: " << tree.error() << "\n";
    return 1;
  }
  std::cout << tarmel::json::to_compact(*tree) << "\n";
  return 0;
}
