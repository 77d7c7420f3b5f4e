// FillPortList's choice: which entry is selected when the list is rebuilt.

#include <gtest/gtest.h>

#include "app/dialog/PortList.h"
#include "tests/dialog/ScriptedRun.h"

namespace {

// Checks which entry a rebuilt port list selects and what a choice by index then yields. A
// RefillCase gives the ports before and after, the old selection and the entry expected; the test
// fills one PortList twice, so the second Refill has an earlier list to compare with. Expected
// entries are given by name, because a port's index can shift between the fills.
struct RefillCase {
    const char* name;
    std::vector<std::string> before;  // the ports listed until now
    int selectedBefore;               // entry index, 0 for "<Auto>", -1 for none
    std::vector<std::string> now;     // the ports present now
    bool selectNewPort;
    std::string selected;  // the entry chosen afterwards
};

class PortListRefill : public testing::TestWithParam<RefillCase> {};

TEST_P(PortListRefill, ChoosesTheEntry) {
    const RefillCase& c = GetParam();
    PortList list;
    list.Refill(guitest::PortsNamed(c.before), -1, false);
    // selectedBefore counts in the old list. In OtherPortLeftKeepsTheChoice, index 2 is COM5
    // behind "<Auto>" and COM3; once COM3 is gone, COM5 must be found again at index 1.
    const int selected = list.Refill(guitest::PortsNamed(c.now), c.selectedBefore, c.selectNewPort);
    const std::vector<std::string> entries = list.Entries();
    // These two are ASSERTs because the lookup below would read outside the vector with an index
    // of -1 or one past the end.
    ASSERT_GE(selected, 0);
    ASSERT_LT(selected, static_cast<int>(entries.size()));
    EXPECT_EQ(entries[static_cast<size_t>(selected)], c.selected);
}

INSTANTIATE_TEST_SUITE_P(
    PortList, PortListRefill,
    testing::Values(
        RefillCase{"NoPortsAutoAlone", {}, -1, {}, false, "<Auto>"},
        RefillCase{"OpeningSelectsAuto", {}, -1, {"COM3", "COM5"}, false, "<Auto>"},
        RefillCase{"ArrivedPortIsChosen", {"COM3"}, 0, {"COM3", "COM5"}, true, "COM5"},
        RefillCase{
            "TwoArrivedTheLastIsChosen", {"COM3"}, 1, {"COM3", "COM5", "COM7"}, true, "COM7"},
        RefillCase{"ChosenPortLeftFallsBackToAuto", {"COM3", "COM5"}, 2, {"COM3"}, true, "<Auto>"},
        RefillCase{"OtherPortLeftKeepsTheChoice", {"COM3", "COM5"}, 2, {"COM5"}, true, "COM5"},
        RefillCase{
            "ChoiceKeptWhenNothingCame", {"COM3", "COM5"}, 1, {"COM3", "COM5"}, true, "COM3"},
        // Without new-port selection an arrival does not take the choice.
        RefillCase{"ArrivalIgnoredWithoutSelection", {"COM3"}, 1, {"COM3", "COM5"}, false, "COM3"}),
    [](const testing::TestParamInfo<RefillCase>& tested) { return tested.param.name; });

TEST(PortList, ChoiceCarriesThePortNumberAndTheListing) {
    PortList list;
    std::vector<platform::PortInfo> ports = guitest::PortsNamed({"COM3", "COM5"});
    // Replaces the 1 and 2 that PortsNamed gives by list order, so the checks below can tell a
    // port's number from its position.
    ports[0].number = 3;
    ports[1].number = 5;
    list.Refill(ports, -1, false);
    EXPECT_EQ(list.ChoiceAt(2).selectedNumber, 5);
    EXPECT_EQ(list.ChoiceAt(2).listed.size(), 2u);
    // 0 stands for no particular port: "<Auto>" gives it, and so do the indexes -1 and 9, which
    // lie outside the three entries.
    EXPECT_EQ(list.ChoiceAt(0).selectedNumber, 0);
    EXPECT_EQ(list.ChoiceAt(-1).selectedNumber, 0);
    EXPECT_EQ(list.ChoiceAt(9).selectedNumber, 0);
}

}  // namespace
