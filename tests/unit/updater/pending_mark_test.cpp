/*
 * Checks that a PendingMark, with or without the installed build's size and digest, comes back
 * unchanged through pending_mark_text and parse_pending_mark. Text of form 1 reads as a mark
 * naming no installed build. parse_pending_mark returns nullopt for any text that departs from the
 * exact layout of its form.
 */
#include "updater/pending_mark.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarmel::updater {
namespace {

// Sixty-four lowercase hex characters, the length of a SHA-256 digest written out in hex.
const std::string kA(64, 'a');
// Ends in a lowercase letter, so the upper-case variant among the refused texts differs only in
// case.
const std::string kB = std::string(63, '0') + "f";

TEST(PendingMark, BothFormsReadBackAndNothingElseDescribesAProgram) {
  // The mode is written in octal without a leading zero: 0755 gives "mode 755".
  const PendingMark two{{123, kA, 0755}, BuildDigest{456, kB}};
  const PendingMark one{{123, kA, 0755}, std::nullopt};
  EXPECT_EQ(pending_mark_text(two), "tarmel update-pending 2\nsize 123\nsha256 " + kA +
                                        "\nmode 755\ninstalled-size 456\ninstalled-sha256 " + kB +
                                        "\n");
  EXPECT_EQ(parse_pending_mark(pending_mark_text(two)), two);
  EXPECT_EQ(parse_pending_mark(pending_mark_text(one)), one);
  // The form the previous version wrote reads as a mark that names no installed build.
  EXPECT_EQ(parse_pending_mark("tarmel update-pending 1\nsize 123\nsha256 " + kA + "\nmode 755\n"),
            one);

  const std::string previous = "size 123\nsha256 " + kA + "\nmode 755\n";
  const std::string installed = "installed-size 456\ninstalled-sha256 " + kB + "\n";
  // Each text breaks one rule: the wrong line set for its form, an unknown form 3, an extra empty
  // line, a missing final newline, swapped fields, a size past 64 bits or negative, upper-case
  // hex, a non-octal mode 8, a mode 17777 above 07777, or a CRLF ending.
  const std::string refused[] = {
      "",
      "tarmel update-pending 2\n" + previous,                     // form 2 without the build
      "tarmel update-pending 1\n" + previous + installed,         // form 1 with more lines
      "tarmel update-pending 3\n" + previous + installed,         // a later form
      "tarmel update-pending 2\n" + previous + installed + "\n",  // a line more
      "tarmel update-pending 2\n" + previous + installed.substr(0, installed.size() - 1),
      "tarmel update-pending 2\n" + previous + "installed-sha256 " + kB + "\ninstalled-size 456\n",
      "tarmel update-pending 2\n" + previous + "installed-size 18446744073709551616\n" +
          "installed-sha256 " + kB + "\n",  // past 64 bits
      "tarmel update-pending 2\n" + previous + "installed-size -1\ninstalled-sha256 " + kB + "\n",
      "tarmel update-pending 2\n" + previous + "installed-size 456\ninstalled-sha256 " +
          kB.substr(1) + "F\n",  // upper case
      "tarmel update-pending 2\nsize 123\nsha256 " + kA + "\nmode 8\n" + installed,
      "tarmel update-pending 2\nsize 123\nsha256 " + kA + "\nmode 17777\n" + installed,
      "tarmel update-pending 2\r\n" + previous + installed,
  };
  for (const auto& text : refused) EXPECT_EQ(parse_pending_mark(text), std::nullopt) << text;
}

}  // namespace
}  // namespace tarmel::updater
