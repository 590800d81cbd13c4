// The simulator's fault-rule text and the number, decimal and duration
// parsers beneath it (those of its command line too) on arbitrary text.
// A rule may be refused only with std::invalid_argument; a rule accepted
// lies in range, and its printed form reads back to the same rule and
// prints the same. A number, decimal or duration accepted lies in range and
// its printed form reads back to the same value.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sim/faults.h"
#include "sim/number_text.h"

namespace {

using namespace cnetsim;

[[noreturn]] void Fail(const std::string &what, const std::string &text)
{
    std::fprintf(stderr, "fault rule: %s: '%s'\n", what.c_str(), text.c_str());
    std::abort();
}

bool Same(const FaultRule &a, const FaultRule &b)
{
    return a.kind == b.kind && a.code == b.code && a.delay == b.delay && a.station == b.station &&
           a.every == b.every && a.probability == b.probability && a.seed == b.seed && a.limit == b.limit &&
           a.matchStation == b.matchStation && a.matchCommand == b.matchCommand;
}

bool UpperHex(const std::string &code)
{
    if (code.size() != 4) return false;
    for (char c : code)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

void CheckRule(const std::string &text)
{
    FaultRule rule;
    try {
        rule = ParseFaultRule(text);
    } catch (const std::invalid_argument &) {
        return;
    } catch (const std::exception &e) {
        Fail(std::string("threw other than std::invalid_argument: ") + e.what(), text);
    }
    if (rule.delay.count() < 0 || rule.delay > std::chrono::hours(1)) Fail("delay out of range", text);
    if (rule.every < 1) Fail("every below 1", text);
    if (!(rule.probability >= 0 && rule.probability <= 1)) Fail("probability out of range", text);
    if (!UpperHex(rule.code)) Fail("code is not four upper-case hex digits", text);
    if (!rule.matchCommand.empty() && rule.matchCommand != "RSS" && rule.matchCommand != "RSB" &&
        rule.matchCommand != "WSS" && rule.matchCommand != "WSB")
        Fail("unknown command matched", text);
    const std::string printed = DescribeFaultRule(rule);
    try {
        const FaultRule again = ParseFaultRule(printed);
        if (!Same(again, rule)) Fail("reads back as another rule: " + printed, text);
        if (DescribeFaultRule(again) != printed) Fail("prints differently the second time: " + printed, text);
    } catch (const std::invalid_argument &e) {
        Fail("its printed form is refused: " + printed + ": " + e.what(), text);
    }
}

void CheckNumbers(const std::string &text)
{
    if (const auto whole = ParseWholeNumber(text, 3, 70'000)) {
        if (*whole < 3 || *whole > 70'000) Fail("whole number out of range", text);
        if (ParseWholeNumber(std::to_string(*whole), 3, 70'000) != whole) Fail("whole number prints differently", text);
    }
    if (const auto duration = ParseDurationText(text, std::chrono::hours(1))) {
        if (duration->count() < 0 || *duration > std::chrono::hours(1)) Fail("duration out of range", text);
        if (ParseDurationText(DurationText(*duration), std::chrono::hours(1)) != duration)
            Fail("duration prints as '" + DurationText(*duration) + "', which reads differently", text);
    }
    if (const auto decimal = ParseDecimalText(text)) {
        if (!std::isfinite(*decimal)) Fail("decimal not finite", text);
        if (ParseDecimalText(DecimalText(*decimal)) != decimal) Fail("decimal prints differently", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size > 512) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    CheckRule(text);
    CheckNumbers(text);
    return 0;
}
