#include "pac/pac_date_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "pac_test_support.h"

namespace corvane::pac {
namespace {

using Args = std::vector<std::string>;

// A policy whose clock stands at the given UTC date and time.
PacPolicy at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0, std::int32_t offset = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  PacPolicy p;
  p.now = WallTime{static_cast<std::int64_t>(timegm(&tm)), 0};
  p.local_utc_offset = offset;
  return p;
}

std::string shown(std::string_view function, const Args& args) {
  std::string out(function);
  out += "(";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", \"" : "\"") + args[i] + "\"";
  return out + ")";
}

// Each call, made through the host function table, at each of the given moments.
struct Case {
  std::string_view function;
  Args args;
  PacPolicy when;
  bool expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(call_host(c.function, c.args, c.when), HostValue{c.expected})
        << shown(c.function, c.args) << " at " << debug_string(c.when);
  }
}

TEST(PacNames, MonthsAndWeekdays) {
  EXPECT_EQ(parse_month("JAN"), 1);
  EXPECT_EQ(parse_month("jan"), 1);
  EXPECT_EQ(parse_month(" Jan\t"), 1);
  EXPECT_EQ(parse_month("\u00a0dec\u3000"), 12);
  EXPECT_EQ(parse_month("January"), std::nullopt);
  EXPECT_EQ(parse_month("JA"), std::nullopt);
  EXPECT_EQ(parse_month("J\u00c1N"), std::nullopt);
  EXPECT_EQ(parse_month("MON"), std::nullopt);
  EXPECT_EQ(parse_weekday("SUN"), 0);
  EXPECT_EQ(parse_weekday("sat"), 6);
  EXPECT_EQ(parse_weekday(" Wed "), 3);
  EXPECT_EQ(parse_weekday("W ED"), std::nullopt);
  EXPECT_EQ(parse_weekday("JAN"), std::nullopt);
}

TEST(PacNumbers, Syntax) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"12", 12},
      {" +12 ", 12},
      {"-3", -3},
      {"7.9", 7},
      {"-7.9", -7},
      {"-0.5", 0},
      {"1.", 1},
      {".5", 0},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"15e-1", 1},
      {"0.0015e4", 15},
      {"1e-400", 0},
      {"0e999999", 0},
      {"1e18", 1000000000000000000},
      {"9.3e18", kMax},
      {"-9.3e18", kMin},
      {"1e300", kMax},
      {"007", 7},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1 0", std::nullopt},
      {"--1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"\u0661", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pac_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(WeekdayRange, Names) {
  // 2024-01-01 is a Monday; the days follow through Sunday the 7th.
  std::vector<Case> cases;
  const auto every_day = [&](Args args, std::string_view days_true) {
    for (int i = 0; i < 7; ++i) {
      cases.push_back({"weekdayRange", args, at(2024, 1, 1 + i), days_true[static_cast<std::size_t>(i)] == 'x'});
    }
  };
  //                                  MTWTFSS
  every_day({"MON"},                 "x......");
  every_day({"MON", "GMT"},          "x......");
  every_day({"mon", "fri"},          "xxxxx..");
  every_day({" mon ", "\tfri\n"},    "xxxxx..");
  every_day({"FRI", "MON"},          "x...xxx");
  every_day({"SUN", "SAT"},          "xxxxxxx");
  every_day({"SAT", "SUN"},          ".....xx");
  every_day({"WED", "WED"},          "..x....");
  every_day({},                      ".......");
  every_day({"GMT"},                 ".......");
  every_day({"MON", "TUE", "WED"},   ".......");
  every_day({"MONDAY"},              ".......");
  every_day({"MON", "XYZ"},          ".......");
  every_day({"MON", "GMT", "GMT"},   ".......");  // only the last argument can be GMT
  every_day({"MON", " gmt "},        "x......");
  expect_cases(cases);
}

TEST(DateTimeFunctions, OffsetAndGmt) {
  // Sunday 2023-12-31 23:30 UTC, which is Monday 00:30 an hour east.
  const PacPolicy east = at(2023, 12, 31, 23, 30, 0, 3600);
  expect_cases({
      {"weekdayRange", {"MON"}, east, true},
      {"weekdayRange", {"MON", "GMT"}, east, false},
      {"weekdayRange", {"SUN", "GMT"}, east, true},
      {"timeRange", {"0"}, east, true},
      {"timeRange", {"0", "GMT"}, east, false},
      {"timeRange", {"23", "GMT"}, east, true},
      {"dateRange", {"2024"}, east, true},
      {"dateRange", {"2024", "GMT"}, east, false},
      {"dateRange", {"JAN"}, east, true},
      {"dateRange", {"DEC", "Gmt"}, east, true},
  });
}

TEST(DateRange, Shapes) {
  expect_cases({
      // One value.
      {"dateRange", {"1"}, at(2024, 5, 1), true},
      {"dateRange", {"1"}, at(2024, 5, 2), false},
      {"dateRange", {"MAY"}, at(2024, 5, 20), true},
      {"dateRange", {"MAY"}, at(2024, 6, 1), false},
      {"dateRange", {"2024"}, at(2024, 1, 1, 0), true},
      {"dateRange", {"2024"}, at(2024, 12, 31, 23), true},
      {"dateRange", {"2024"}, at(2025, 1, 1, 0), false},
      // Two values of one kind, wrapping when the second is smaller.
      {"dateRange", {"10", "20"}, at(2024, 5, 10), true},
      {"dateRange", {"10", "20"}, at(2024, 5, 21), false},
      {"dateRange", {"28", "3"}, at(2024, 5, 30), true},
      {"dateRange", {"28", "3"}, at(2024, 6, 3), true},
      {"dateRange", {"28", "3"}, at(2024, 6, 4), false},
      {"dateRange", {"DEC", "FEB"}, at(2024, 12, 5), true},
      {"dateRange", {"DEC", "FEB"}, at(2025, 1, 5), true},
      {"dateRange", {"DEC", "FEB"}, at(2025, 2, 28), true},
      {"dateRange", {"DEC", "FEB"}, at(2025, 3, 1), false},
      {"dateRange", {"2020", "2024"}, at(2024, 7, 1), true},
      {"dateRange", {"2020", "2024"}, at(2025, 7, 1), false},
      {"dateRange", {"2024", "2020"}, at(2022, 7, 1), false},
      {"dateRange", {"2024", "2020"}, at(2019, 7, 1), true},
      {"dateRange", {"2024", "2020"}, at(2030, 7, 1), true},
      // Day and month pairs.
      {"dateRange", {"1", "JAN", "31", "MAR"}, at(2024, 1, 1, 0), true},
      {"dateRange", {"1", "JAN", "31", "MAR"}, at(2024, 3, 31, 23), true},
      {"dateRange", {"1", "JAN", "31", "MAR"}, at(2024, 4, 1), false},
      {"dateRange", {"15", "DEC", "15", "JAN"}, at(2024, 12, 20), true},
      {"dateRange", {"15", "DEC", "15", "JAN"}, at(2025, 1, 15), true},
      {"dateRange", {"15", "DEC", "15", "JAN"}, at(2025, 1, 16), false},
      {"dateRange", {"31", "FEB", "31", "FEB"}, at(2024, 2, 29), false},  // no check that the day exists
      {"dateRange", {"29", "FEB", "31", "FEB"}, at(2024, 2, 29), true},
      // Month and year pairs.
      {"dateRange", {"NOV", "2023", "FEB", "2024"}, at(2023, 11, 1), true},
      {"dateRange", {"NOV", "2023", "FEB", "2024"}, at(2024, 2, 29), true},
      {"dateRange", {"NOV", "2023", "FEB", "2024"}, at(2023, 10, 31), false},
      {"dateRange", {"NOV", "2023", "FEB", "2024"}, at(2024, 3, 1), false},
      {"dateRange", {"FEB", "2024", "NOV", "2023"}, at(2024, 1, 1), false},  // wraps: outside
      {"dateRange", {"FEB", "2024", "NOV", "2023"}, at(2030, 1, 1), true},
      // Whole dates.
      {"dateRange", {"1", "JAN", "2024", "31", "DEC", "2024"}, at(2024, 1, 1, 0), true},
      {"dateRange", {"1", "JAN", "2024", "31", "DEC", "2024"}, at(2024, 12, 31, 23, 59, 59), true},
      {"dateRange", {"1", "JAN", "2024", "31", "DEC", "2024"}, at(2025, 1, 1, 0), false},
      {"dateRange", {"1", "JAN", "2024", "31", "DEC", "2024"}, at(2023, 12, 31, 23, 59, 59), false},
      {"dateRange", {"24", "DEC", "2024", "2", "JAN", "2025", "GMT"}, at(2024, 12, 31), true},
  });
}

TEST(DateRange, ValuesAndShapesThatAreRefused) {
  const PacPolicy any_day = at(2024, 1, 1);
  expect_cases({
      {"dateRange", {}, any_day, false},
      {"dateRange", {"GMT"}, any_day, false},
      {"dateRange", {"0"}, any_day, false},
      {"dateRange", {"32"}, any_day, false},
      {"dateRange", {"999"}, any_day, false},
      {"dateRange", {"-1"}, any_day, false},
      {"dateRange", {"soon"}, any_day, false},
      {"dateRange", {"inf"}, any_day, false},
      {"dateRange", {"1", "JAN"}, any_day, false},          // two kinds
      {"dateRange", {"JAN", "2024"}, any_day, false},
      {"dateRange", {"1", "2", "3"}, any_day, false},
      {"dateRange", {"2024", "DEC", "2025", "JAN"}, any_day, false},  // year first
      {"dateRange", {"JAN", "1", "FEB", "1"}, any_day, false},
      {"dateRange", {"1", "JAN", "2024", "1"}, any_day, false},
      {"dateRange", {"1", "2", "3", "4", "5"}, any_day, false},
      {"dateRange", {"2024", "JAN", "1", "2024", "DEC", "31"}, any_day, false},
      {"dateRange", {"1", "1", "1", "1", "1", "1", "1"}, any_day, false},
      // Numbers are truncated: 15.9 is the 15th, 1e3 the year 1000.
      {"dateRange", {"15.9"}, at(2024, 1, 15), true},
      {"dateRange", {"1e3", "2024"}, any_day, true},
      {"dateRange", {" 1 "}, any_day, true},
      // A year key that would overflow is refused rather than wrapped.
      {"dateRange", {"JAN", "9e18", "FEB", "9e18"}, any_day, false},
      {"dateRange", {"JAN", "1000", "FEB", "9e18"}, any_day, false},
      {"dateRange", {"1", "JAN", "1000", "1", "FEB", "9e16"}, any_day, false},
      {"dateRange", {"1", "JAN", "1000", "1", "FEB", "9e13"}, any_day, true},
      {"dateRange", {"9e18"}, any_day, false},
  });
}

TEST(TimeRange, Forms) {
  const auto at_time = [](int h, int m, int s) { return at(2024, 3, 10, h, m, s); };
  expect_cases({
      {"timeRange", {"12"}, at_time(12, 0, 0), true},
      {"timeRange", {"12"}, at_time(12, 59, 59), true},
      {"timeRange", {"12"}, at_time(11, 59, 59), false},
      {"timeRange", {"12"}, at_time(13, 0, 0), false},
      {"timeRange", {"9", "17"}, at_time(9, 0, 0), true},
      {"timeRange", {"9", "17"}, at_time(17, 59, 59), true},
      {"timeRange", {"9", "17"}, at_time(18, 0, 0), false},
      {"timeRange", {"9", "17"}, at_time(8, 59, 59), false},
      {"timeRange", {"22", "2"}, at_time(23, 0, 0), false},  // two hours never wrap
      {"timeRange", {"22", "2"}, at_time(1, 0, 0), false},
      {"timeRange", {"22", "0", "2", "0"}, at_time(22, 0, 0), true},
      {"timeRange", {"22", "0", "2", "0"}, at_time(0, 0, 0), true},
      {"timeRange", {"22", "0", "2", "0"}, at_time(2, 0, 59), true},
      {"timeRange", {"22", "0", "2", "0"}, at_time(2, 1, 0), false},
      {"timeRange", {"22", "0", "2", "0"}, at_time(21, 59, 59), false},
      {"timeRange", {"10", "30", "10", "30"}, at_time(10, 30, 0), true},
      {"timeRange", {"10", "30", "10", "30"}, at_time(10, 30, 59), true},
      {"timeRange", {"10", "30", "10", "30"}, at_time(10, 31, 0), false},
      {"timeRange", {"10", "30", "10", "30"}, at_time(10, 29, 59), false},
      {"timeRange", {"0", "0", "0", "23", "59", "59"}, at_time(0, 0, 0), true},
      {"timeRange", {"0", "0", "0", "23", "59", "59"}, at_time(23, 59, 59), true},
      {"timeRange", {"0", "0", "0", "23", "59", "59"}, at_time(12, 0, 0), true},
      {"timeRange", {"12", "0", "30", "12", "0", "40"}, at_time(12, 0, 30), true},
      {"timeRange", {"12", "0", "30", "12", "0", "40"}, at_time(12, 0, 41), false},
      {"timeRange", {"23", "0", "0", "1", "0", "0"}, at_time(0, 30, 0), true},
      {"timeRange", {"23", "0", "0", "1", "0", "0"}, at_time(1, 0, 1), false},
      {"timeRange", {"9.9"}, at_time(9, 10, 0), true},
      {"timeRange", {"0", "60", "1", "0"}, at_time(1, 0, 30), true},  // no range check on minutes
      {"timeRange", {"24"}, at_time(0, 0, 0), false},
      {"timeRange", {"-1", "30"}, at_time(0, 0, 0), true},
      {"timeRange", {"x"}, at_time(12, 0, 0), false},
      {"timeRange", {"12", "x"}, at_time(12, 0, 0), false},
      {"timeRange", {"NaN"}, at_time(12, 0, 0), false},
  });
}

TEST(TimeRange, CountsAndOverflow) {
  const PacPolicy noon = at(2024, 3, 10, 12, 0, 0);
  expect_cases({
      {"timeRange", {}, noon, false},
      {"timeRange", {"GMT"}, noon, false},
      {"timeRange", {"12", "0", "13"}, noon, false},
      {"timeRange", {"12", "0", "13", "0", "0"}, noon, false},
      {"timeRange", {"1", "2", "3", "4", "5", "6", "7"}, noon, false},
      {"timeRange", {"1", "2", "3", "4", "5", "6", "GMT"}, noon, false},
      {"timeRange", {"11", "0", "0", "13", "0", "0", "GMT"}, noon, true},
      // h * 3600 overflows for the end; m * 60 for the start.
      {"timeRange", {"0", "0", "3e15", "0"}, noon, false},
      {"timeRange", {"0", "2e17", "0", "-2e17", "0", "0"}, noon, false},
      // Large bounds that do not overflow are compared as they are.
      {"timeRange", {"-2e15", "0", "2e15", "0"}, noon, true},
  });
}

TEST(DateTimeFunctions, MoreThanSevenArgumentsAnswerFalse) {
  const PacPolicy monday_noon = at(2024, 1, 1, 12);
  expect_cases({
      {"weekdayRange", {"MON", "GMT", "x", "x", "x", "x", "x", "x"}, monday_noon, false},
      {"timeRange", {"0", "0", "0", "23", "59", "59", "GMT", "GMT"}, monday_noon, false},
      {"dateRange", {"1", "1", "1", "1", "1", "1", "1", "1"}, monday_noon, false},
  });
}

TEST(DateTimeFunctions, WallClockWithoutFixedTime) {
  // Every hour of the day lies in the range, whichever moment the clock reads.
  expect_cases({
      {"timeRange", {"0", "23"}, PacPolicy{}, true},
      {"weekdayRange", {"SUN", "SAT"}, PacPolicy{}, true},
      {"dateRange", {"1", "31"}, PacPolicy{}, true},
      {"dateRange", {"1000", "9e18"}, PacPolicy{}, true},
  });
}

}  // namespace
}  // namespace corvane::pac
