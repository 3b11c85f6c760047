// The report's JSON as a typed decoder reads it: whole numbers as integers,
// exact to 64 bits, fractions that read back the same; strings of any bytes
// still UTF-8 with control bytes escaped. And the text report's quoting of
// a module's strings. A section's facts said once, in its lines and its
// JSON alike.
#include "panel/files/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "panel/files/text.h"

namespace {

struct DumpCase {
  const char* name;
  Json value;
  const char* dumped;
};

class JsonDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(JsonDump, WritesTheValue) { EXPECT_EQ(GetParam().value.dump(), GetParam().dumped); }

INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonDump,
    ::testing::Values(
        DumpCase{"bitmap_number", Json(8200u), "8200"}, DumpCase{"hundred", Json(100), "100"},
        DumpCase{"zero", Json(0), "0"}, DumpCase{"negative", Json(-49), "-49"},
        DumpCase{"whole_double", Json(8200.0), "8200"},
        DumpCase{"negative_whole_double", Json(-250.0), "-250"},
        DumpCase{"largest_unsigned", Json(std::numeric_limits<unsigned long long>::max()),
                 "18446744073709551615"},
        DumpCase{"largest_signed", Json(std::numeric_limits<long long>::max()),
                 "9223372036854775807"},
        DumpCase{"smallest_signed", Json(std::numeric_limits<long long>::min()),
                 "-9223372036854775808"},
        DumpCase{"double_two_to_63", Json(0x1p63), "9223372036854775808"},
        DumpCase{"double_minus_two_to_63", Json(-0x1p63), "-9223372036854775808"},
        DumpCase{"double_past_64_bits", Json(0x1p64), "1.8446744073709552e+19"},
        DumpCase{"scale", Json(-0.0061), "-0.0061"}, DumpCase{"tenth", Json(0.1), "0.1"},
        DumpCase{"third", Json(1.0 / 3), "0.3333333333333333"},
        DumpCase{"tiny", Json(2.5e-7), "2.5e-07"}, DumpCase{"negative_zero", Json(-0.0), "-0.0"},
        DumpCase{"infinite", Json(std::numeric_limits<double>::infinity()), "null"},
        DumpCase{"not_a_number", Json(std::nan("")), "null"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonDump,
    ::testing::Values(DumpCase{"plain", Json("Tovrane"), "\"Tovrane\""},
                      DumpCase{"nul_and_controls", Json(std::string("a\0b\x1B\n\t\"\\", 8)),
                               "\"a\\u0000b\\u001b\\n\\t\\\"\\\\\""},
                      DumpCase{"utf8_kept", Json("\xE2\x82\xAC \xC3\xA9"),
                               "\"\xE2\x82\xAC \xC3\xA9\""},
                      DumpCase{"stray_bytes", Json("\x80q\xFF"), "\"\\u0080q\\u00ff\""},
                      DumpCase{"cut_short", Json("x\xE2\x82"), "\"x\\u00e2\\u0082\""},
                      DumpCase{"surrogate", Json("\xED\xA0\x80"), "\"\\u00ed\\u00a0\\u0080\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Fractions read back as the same double, however many digits that takes.
TEST(JsonNumbers, FractionsReadBackExactly) {
  for (const double value : {0.1, -0.0061, 1.0 / 3, 2.0 / 3, 1e-300, 123456.789,
                             0x1.fffffffffffffp-1, -1.0000000000000002}) {
    const std::string text = Json(value).dump();
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

struct QuoteCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string quoted;
};

class QuotedText : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedText, EscapesWhatATerminalWouldTakeAsCommands) {
  EXPECT_EQ(quoted_text(GetParam().text, GetParam().limit), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedText,
    ::testing::Values(
        QuoteCase{"plain", "Tovrane Throttle Levers ", 120, "Tovrane Throttle Levers "},
        QuoteCase{"nul", std::string("Tov\0rane", 8), 120, "Tov\\x00rane"},
        QuoteCase{"controls", "a\nresult: \x1B[2J\x7F", 120, "a\\x0Aresult: \\x1B[2J\\x7F"},
        QuoteCase{"utf8_kept", "\xE2\x82\xAC\xF0\x9F\x9B\xA9", 120, "\xE2\x82\xAC\xF0\x9F\x9B\xA9"},
        QuoteCase{"stray_continuation", "a\x80z", 120, "a\\x80z"},
        QuoteCase{"overlong", "\xC0\xAF\xE0\x80\xAF", 120, "\\xC0\\xAF\\xE0\\x80\\xAF"},
        QuoteCase{"surrogate", "\xED\xA0\x80", 120, "\\xED\\xA0\\x80"},
        QuoteCase{"past_unicode", "\xF4\x90\x80\x80\xFF", 120, "\\xF4\\x90\\x80\\x80\\xFF"},
        QuoteCase{"cut_short", "ok\xE2\x82", 120, "ok\\xE2\\x82"},
        QuoteCase{"limited", "abcdefgh", 3, "abc... (5 more bytes)"},
        QuoteCase{"limit_inside_a_character", "a\xE2\x82\xACz", 2, "a... (4 more bytes)"},
        // The limit is on what is printed: an escape counts its four bytes,
        // and one that would pass the limit is left out whole.
        QuoteCase{"escapes_within_the_limit", std::string(130, '\0'), 120,
                  [] {
                    std::string quoted;
                    for (int i = 0; i < 30; ++i) quoted += "\\x00";
                    return quoted + "... (100 more bytes)";
                  }()},
        QuoteCase{"escape_not_cut", "ab\x01", 5, "ab... (1 more bytes)"},
        QuoteCase{"unlimited", std::string(200, '\x1B'), std::string::npos,
                  [] {
                    std::string quoted;
                    for (int i = 0; i < 200; ++i) quoted += "\\x1B";
                    return quoted;
                  }()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every fact lands in both forms: its text in the line it was given to, its
// value under its key, and words or a fact the line leaves out in one form only.
TEST(ReportFacts, RendersEachFactInTheLinesAndTheJson) {
  Facts facts;
  facts.line("kind: ")
      .labelled("kind", "PE32", "")
      .words(" DLL")
      .labelled("image_base", "0x10000000", ", image base ");
  facts.line("load flags: ")
      .fact("aslr", true, "ASLR")
      .fact("hidden", 0, "")
      .labelled("timestamp", 7u, ", timestamp ");
  facts.line("bitmaps:").list("present").list("none");
  facts.listed("present", 8200, " 8200").listed("present", 8201, " 8201");
  Report report;
  std::vector<std::string> shown;
  report.on_line = [&shown](const std::string& line) { shown.push_back(line); };
  report.facts("file", facts);

  EXPECT_EQ(shown,
            (std::vector<std::string>{"kind: PE32 DLL, image base 0x10000000",
                                      "load flags: ASLR, timestamp 7", "bitmaps: 8200 8201"}));
  EXPECT_EQ(report.json_text(),
            "{\n  \"file\": {\n    \"kind\": \"PE32\",\n    \"image_base\": \"0x10000000\",\n"
            "    \"aslr\": true,\n    \"hidden\": 0,\n    \"timestamp\": 7,\n"
            "    \"present\": [\n      8200,\n      8201\n    ],\n    \"none\": []\n  },\n"
            "  \"problems\": [],\n  \"sound\": true\n}\n");
}

}  // namespace
