/*
 * Builds the environments, variables, rows and requests that the env tests share, filling fields
 * the tests ignore with fixed values.
 */
#pragma once
// Small builders for environments and requests used across the env tests.

#include <initializer_list>
#include <string>

#include "model/collection.hpp"
#include "model/request.hpp"

namespace tarmel::env::test {

inline EnvVar var(std::string key, std::string value, bool enabled = true) {
  return EnvVar{enabled, std::move(key), std::move(value), false};
}

inline Environment make_env(std::initializer_list<EnvVar> vars) {
  Environment env;
  env.name = "Test";
  env.variables = vars;
  return env;
}

inline KeyValue row(std::string key, std::string value, bool enabled = true) {
  // Every row carries the description "note", so a test that expects an empty description shows
  // that the code under test dropped it.
  return KeyValue{enabled, std::move(key), std::move(value), "note"};
}

inline ApiRequest make_request(std::string url) {
  ApiRequest r;
  r.name = "R";
  r.url = std::move(url);
  return r;
}

}  // namespace tarmel::env::test
