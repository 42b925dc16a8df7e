// The chart figures of the timesheet page: when it counts days and when
// weeks, and where a week begins.
#include "reports/html_sink.h"

#include <gtest/gtest.h>

namespace {

Timecard card(const char* date, int client, int minutes) {
  Timecard c;
  c.date = date;
  c.client = client;
  c.minutes = minutes;
  return c;
}

TEST(ReportChart, ADayPerBucketUpTo31DaysElseAWeekFromMonday) {
  struct Case {
    const char* from;  // display dates; "" open
    const char* to;
    bool daily;
    std::size_t buckets;
    const char* first;  // label of the first bucket
  };
  const Case cases[] = {
      {"12/01/26", "12/31/26", true, 31, "2026-12-01"},  // 31 days: per day, empty days too
      {"12/01/26", "01/01/27", false, 5, "2026-11-30"},  // 32 days: the weeks with work
      {"", "", false, 6, "2026-11-30"},                  // open: the cards' span (35 days)
      {"12/03/26", "", true, 31, "2026-12-03"},          // from the 3rd to the last card, 01/02
  };
  for (const Case& c : cases) {
    ReportCriteria criteria;
    criteria.levels = {kLevelClient};
    criteria.from_text = c.from;
    criteria.to_text = c.to;
    ReportChart chart(criteria);
    for (const Timecard& t :
         {card("20261203", 1, 60), card("20261230", 2, 30), card("20270102", 2, 45), card("20261201", 1, 15)})
      chart.add(t);
    if (std::string(c.from).empty()) chart.add(card("20270104", 1, 10));  // a Monday: a sixth week
    const ReportChart::Table t = chart.table();
    EXPECT_EQ(chart.daily(), c.daily) << c.from << "-" << c.to;
    ASSERT_EQ(t.buckets.size(), c.buckets) << c.from << "-" << c.to;
    EXPECT_EQ(t.buckets.front().label, c.first) << c.from << "-" << c.to;
    EXPECT_EQ(t.series, (std::vector<std::int64_t>{1, 2}));
    if (!c.daily) {
      // The week of Monday 12/28 holds Wednesday 12/30 and Saturday 01/02.
      EXPECT_EQ(t.buckets[4].label, "2026-12-28");
      EXPECT_EQ(t.minutes[4][1], 75);
      EXPECT_EQ(t.minutes[0][0], 75);  // Tue 12/01 and Thu 12/03
    }
  }
}

TEST(ReportChart, AFirstLevelOfDatesChartsAllCardsAsOne) {
  ReportCriteria criteria;
  criteria.levels = {kLevelDate, kLevelClient};
  ReportChart chart(criteria);
  for (const Timecard& t : {card("20261201", 1, 60), card("20261202", 2, 30), card("20261203", 3, 45)}) chart.add(t);
  const ReportChart::Table t = chart.table();
  ASSERT_EQ(t.series, std::vector<std::int64_t>{0});
  ASSERT_EQ(t.buckets.size(), 3u);
  EXPECT_EQ(t.minutes[1][0], 30);
}

TEST(ReportChart, NamesAndNotesAreEscaped) {
  EXPECT_EQ(html_escape("<script>a&b</script> \"x\" 'y' caf\xC3\xA9"),
            "&lt;script&gt;a&amp;b&lt;/script&gt; &quot;x&quot; &#39;y&#39; caf\xC3\xA9");
}

}  // namespace
