#include "tools/output.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "host/address.h"
#include "host/errors.h"

namespace cnettool {
namespace {

using cnethost::FormatAddress;

std::string Hex(uint16_t word)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", word);
    return text;
}

std::string Padded(const std::string &text, size_t width, bool right)
{
    if (text.size() >= width) return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    char withMs[48];
    std::snprintf(withMs, sizeof withMs, "%s.%03d", text, static_cast<int>(ms));
    return withMs;
}

// One result row as cells; the table, CSV and JSON forms are made from them.
struct Cell {
    const char *name;
    std::string text;
    bool number;
};

}  // namespace

Format ParseFormat(const std::string &text)
{
    if (text == "table") return Format::Table;
    if (text == "csv") return Format::Csv;
    if (text == "json") return Format::Json;
    throw cnethost::InvalidRequestError("format '" + text + "' is not one of table, csv, json");
}

std::string ClockTime(std::chrono::system_clock::time_point time) { return IsoTime(time).substr(11); }

template <typename Row>
void Output::Rows(char letter, int32_t first, size_t count, const char *header,
                  const std::optional<PollStamp> &stamp, Row row)
{
    std::vector<std::vector<Cell>> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) rows.push_back(row(i));
    if (format_ == Format::Table) {
        if (stamp) out_ << "-- poll " << stamp->round << " at " << ClockTime(stamp->time) << "\n";
        std::vector<size_t> widths;
        for (const Cell &cell : rows.front()) widths.push_back(std::string(cell.name).size());
        for (const auto &cells : rows) {
            for (size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].text.size());
        }
        for (size_t c = 0; c < widths.size(); ++c) {
            out_ << (c ? "  " : "") << Padded(rows.front()[c].name, widths[c], c > 0);
        }
        out_ << "\n";
        for (const auto &cells : rows) {
            for (size_t c = 0; c < cells.size(); ++c) out_ << (c ? "  " : "") << Padded(cells[c].text, widths[c], c > 0);
            out_ << "\n";
        }
    } else if (format_ == Format::Csv) {
        if (!csvHeaderDone_) {
            out_ << (stamp ? "time," : "") << header << "\n";
            csvHeaderDone_ = true;
        }
        for (const auto &cells : rows) {
            if (stamp) out_ << IsoTime(stamp->time) << ",";
            for (size_t c = 0; c < cells.size(); ++c) out_ << (c ? "," : "") << cells[c].text;
            out_ << "\n";
        }
    } else {
        out_ << "{";
        if (stamp) out_ << "\"poll\":" << stamp->round << ",\"time\":\"" << IsoTime(stamp->time) << "\",";
        out_ << "\"device\":\"" << letter << "\",\"first\":" << first << ",\"count\":" << count << ",\"values\":[";
        for (size_t r = 0; r < rows.size(); ++r) {
            out_ << (r ? "," : "") << "{";
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const Cell &cell = rows[r][c];
                out_ << (c ? "," : "") << "\"" << cell.name << "\":";
                if (cell.number) out_ << cell.text;
                else out_ << "\"" << cell.text << "\"";
            }
            out_ << "}";
        }
        out_ << "]}\n";
    }
    out_.flush();
}

void Output::Words(const cnethost::WordRun &run, const std::optional<PollStamp> &stamp)
{
    Rows(run.letter, run.first, run.words.size(), "address,hex,decimal", stamp, [&](size_t i) {
        const uint16_t word = run.words[i];
        return std::vector<Cell>{{"address", FormatAddress(run.letter, run.first + static_cast<int64_t>(i)), false},
                                 {"hex", Hex(word), false},
                                 {"decimal", std::to_string(word), true}};
    });
}

void Output::Bits(const cnethost::BitRun &run, const std::optional<PollStamp> &stamp)
{
    Rows(run.letter, run.first, run.bits.size(), "address,value", stamp, [&](size_t i) {
        return std::vector<Cell>{{"address", FormatAddress(run.letter, run.first + static_cast<int64_t>(i)), false},
                                 {"value", std::to_string(run.bits[i]), true}};
    });
}

void Output::Written(char letter, int32_t first, size_t count, const char *unit)
{
    const std::string from = FormatAddress(letter, first);
    const std::string to = FormatAddress(letter, first + static_cast<int64_t>(count) - 1);
    if (format_ == Format::Table) {
        out_ << "wrote " << (count == 1 ? from : from + ".." + to) << " (" << count << " " << unit
             << (count == 1 ? "" : "s") << ")\n";
    } else if (format_ == Format::Json) {
        out_ << "{\"written\":{\"device\":\"" << letter << "\",\"first\":" << first << ",\"count\":" << count
             << "}}\n";
    }
    out_.flush();
}

void Output::PollSummary(const PollCounts &counts, std::ostream &side)
{
    if (format_ == Format::Json) {
        out_ << "{\"summary\":{\"sent\":" << counts.sent << ",\"ok\":" << counts.ok << ",\"errors\":" << counts.errors
             << ",\"timeouts\":" << counts.timeouts << "}}\n";
        out_.flush();
        return;
    }
    std::ostream &to = format_ == Format::Csv ? side : out_;
    to << "sent " << counts.sent << ", ok " << counts.ok << ", errors " << counts.errors << ", time-outs "
       << counts.timeouts << "\n";
    to.flush();
}

}  // namespace cnettool
