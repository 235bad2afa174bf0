/*
 * Orders names by comparing their full Unicode lower-case forms bytewise.
 */
#include "storage/name_order.hpp"

namespace tarmel::storage {

bool cmp_case_insensitive(std::string_view a, std::string_view b) {
  return to_lower_full(a) < to_lower_full(b);
}

}  // namespace tarmel::storage
