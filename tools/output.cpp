/*
 * Writes results of reads, writes and polls as a table, CSV or JSON. Words, Bits and Values each
 * turn a run into a Table of cells, and Print renders it in the chosen format; FailedPoll, Written
 * and Summary compose their own lines. Print and FailedPoll share csvHeader_: whichever runs first
 * writes the CSV header, and later rows rely on having the same columns. Output is flushed after
 * each record, so a program reading a pipe gets it without waiting for the next one.
 */
#include "tools/output.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/address.h"

namespace cnettool {
namespace {

using Json = nlohmann::ordered_json;
using cnethost::FormatAddress;

// One cell: its text for the table and CSV, its value for JSON.
struct Cell {
    std::string text;
    Json json;
};

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b becomes "a""b".
std::string CsvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string CsvLine(const std::vector<std::string> &fields)
{
    std::string line;
    // Empty fields keep their comma, which holds later columns in place.
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + CsvField(fields[i]);
    return line;
}

// Words of a bare address show hex and decimal; bits and typed values one value.
std::vector<std::string> ColumnsFor(char letter, bool typed)
{
    // A type overrides the area: D100 gets hex and decimal columns, D100:f32 a single value
    // column.
    if (!typed && cnethost::KindOf(letter) == cnethost::AreaKind::Words) return {"address", "hex", "decimal"};
    return {"address", "value"};
}

// The text comes from FormatValue; the branches below only decide which JSON type goes with it.
Cell ValueCell(const cnethost::ValueFormat &format, const cnethost::TypedValue &value)
{
    const std::string text = cnethost::FormatValue(format, value);
    // Hex is kept out here and falls to the last return, so JSON carries it as text, not as a
    // number.
    if (const auto *whole = std::get_if<int64_t>(&value); whole && format.type != cnethost::ValueType::Hex) {
        return {text, *whole};
    }
    if (const auto *u = std::get_if<uint64_t>(&value)) return {text, *u};
    // JSON has no number for infinity or NaN, so those also fall to the last return and go out as
    // text.
    if (const auto *d = std::get_if<double>(&value); d && std::isfinite(*d)) {
        // The shortest text that reads back to the PLC's float, as a number.
        return {text, std::strtod(text.c_str(), nullptr)};
    }
    // JSON gets the escaped text too: raw PLC bytes may not be valid UTF-8, and nlohmann's dump()
    // throws on that by default.
    if (std::holds_alternative<std::string>(value)) return {ShownText(text), ShownText(text)};
    return {text, text};
}

// The moment a broken-down time would be if it were UTC.
std::chrono::sys_seconds AsIfUtc(const std::tm &tm)
{
    using namespace std::chrono;
    // std::tm counts years from 1900 and months from 0.
    const sys_days day{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                       static_cast<unsigned>(tm.tm_mday)};
    return day + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

// "12:34:56.789+02:00": a poll's time in the table.
std::string TimeOfDay(std::chrono::system_clock::time_point time) { return IsoTime(time).substr(11); }

}  // namespace

// One run, ready to print. Each row needs as many cells as there are columns, because Print uses a
// cell's index to look up both its width and its column name.
struct Output::Table {
    char letter = 'D';
    int32_t first = 0;
    // Left empty for bare addresses, and JSON then has no "type" key.
    std::string type;  // of typed values only
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
};

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    std::tm utc{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
    gmtime_s(&utc, &seconds);
#else
    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
#endif
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    // The offset is the local clock's lead over UTC (strftime's %z names
    // a zone instead on some C libraries).
    const auto offset = std::chrono::duration_cast<std::chrono::minutes>(AsIfUtc(local) - AsIfUtc(utc)).count();
    // The sign is printed on its own, so hours and minutes must be split from a positive number:
    // -210 gives -03:30.
    const auto size = offset < 0 ? -offset : offset;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}{}{:02}:{:02}", local, ms, offset < 0 ? '-' : '+', size / 60,
                       size % 60);
}

// Skips the 11 characters of the date and "T" and keeps the next 12, as in "12:34:56.789", without
// the offset.
std::string ClockTime(std::chrono::system_clock::time_point time) { return IsoTime(time).substr(11, 12); }

// Makes text printable without ambiguity: a line feed becomes \x0A, and a backslash is doubled so
// that a typed "\x0A" cannot be mistaken for an escaped byte.
std::string ShownText(const std::string &text)
{
    std::string shown;
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and be
        // formatted wrongly.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') shown += "\\\\";
        else if (byte >= 0x20 && byte <= 0x7E) shown += c;
        else shown += fmt::format("\\x{:02X}", byte);
    }
    return shown;
}

// `stamp` is null outside a poll; given, it adds the round and time. The station is shown only
// when station_ is set.
void Output::Print(const Table &table, const PollStamp *stamp)
{
    if (format_ == Format::Table) {
        const std::string station = station_ ? fmt::format("station {}", *station_) : std::string();
        if (stamp) {
            out_ << fmt::format("-- poll {} at {}{}\n", stamp->round, TimeOfDay(stamp->time),
                                station.empty() ? "" : ", " + station);
        } else if (!station.empty()) {
            out_ << "-- " << station << "\n";
        }
        std::vector<size_t> widths;
        // Widths start at the column names and grow to the longest cell, so all rows must be known
        // before the first line is written.
        for (const std::string &name : table.columns) widths.push_back(name.size());
        for (const auto &cells : table.rows) {
            for (size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].text.size());
        }
        auto line = [&](auto textOf) {
            std::string text;
            for (size_t c = 0; c < widths.size(); ++c) {
                // The first column is aligned left, the others right after two spaces; the inner
                // braces take the width from the next argument.
                text += c == 0 ? fmt::format("{:<{}}", textOf(c), widths[c]) : fmt::format("  {:>{}}", textOf(c), widths[c]);
            }
            out_ << text << "\n";
        };
        line([&](size_t c) { return table.columns[c]; });
        for (const auto &cells : table.rows) line([&](size_t c) { return cells[c].text; });
    } else if (format_ == Format::Csv) {
        if (csvHeader_.empty()) {
            std::vector<std::string> header = table.columns;
            if (station_) header.insert(header.begin(), "station");
            if (stamp) {
                // The time goes in after the station and so lands before it: time, station,
                // address and so on, with error last. The rows below follow the same order.
                header.insert(header.begin(), "time");
                header.push_back("error");
            }
            csvHeader_ = CsvLine(header);
            out_ << csvHeader_ << "\n";
        }
        for (const auto &cells : table.rows) {
            std::vector<std::string> fields;
            if (stamp) fields.push_back(IsoTime(stamp->time));
            if (station_) fields.push_back(std::to_string(*station_));
            for (const Cell &cell : cells) fields.push_back(cell.text);
            // A poll that succeeded leaves the error column empty, but the field must be there for
            // the row to match the header.
            if (stamp) fields.emplace_back();
            out_ << CsvLine(fields) << "\n";
        }
    } else {
        // ordered_json keeps keys in the order they are set, so the order of these statements is
        // the order in the output. dump() without an indent puts each record on one line.
        Json record;
        if (stamp) {
            record["poll"] = stamp->round;
            record["time"] = IsoTime(stamp->time);
        }
        if (station_) record["station"] = *station_;
        record["device"] = std::string(1, table.letter);
        record["first"] = table.first;
        // Counts rows, so for typed values it is the number of values, not of words.
        record["count"] = table.rows.size();
        if (!table.type.empty()) record["type"] = table.type;
        Json values = Json::array();
        for (const auto &cells : table.rows) {
            Json row;
            for (size_t c = 0; c < cells.size(); ++c) row[table.columns[c]] = cells[c].json;
            values.push_back(std::move(row));
        }
        record["values"] = std::move(values);
        out_ << record.dump() << "\n";
    }
    out_.flush();
}

void Output::Words(const cnethost::WordRun &run, const PollStamp *stamp)
{
    Table table{run.letter, run.first, {}, ColumnsFor(run.letter, false), {}};
    for (size_t i = 0; i < run.words.size(); ++i) {
        const uint16_t word = run.words[i];
        const std::string address = FormatAddress(run.letter, run.first + static_cast<int64_t>(i));
        const std::string hex = fmt::format("0x{:04X}", word);
        // In JSON the hex form is a string and the decimal form a number: word 4660 gives "0x1234"
        // and 4660.
        table.rows.push_back({{address, address}, {hex, hex}, {std::to_string(word), word}});
    }
    Print(table, stamp);
}

void Output::Bits(const cnethost::BitRun &run, const PollStamp *stamp)
{
    Table table{run.letter, run.first, {}, ColumnsFor(run.letter, false), {}};
    for (size_t i = 0; i < run.bits.size(); ++i) {
        const std::string address = FormatAddress(run.letter, run.first + static_cast<int64_t>(i));
        table.rows.push_back({{address, address}, {std::to_string(run.bits[i]), run.bits[i]}});
    }
    Print(table, stamp);
}

void Output::Values(const cnethost::ValueRun &run, const PollStamp *stamp)
{
    Table table{run.letter, run.first, std::string(cnethost::ValueTypeName(run.format.type)),
                ColumnsFor(run.letter, true), {}};
    for (size_t i = 0; i < run.values.size(); ++i) {
        // The address comes from the run, not from first + i, because a value can span several
        // words: the second f32 from D100 is at D102.
        const std::string address = FormatAddress(run.letter, run.AddressOf(i));
        table.rows.push_back({{address, address}, ValueCell(run.format, run.values[i])});
    }
    Print(table, stamp);
}

// Reports a failed poll in the stream of good ones. In JSON, "error" takes the place of "count"
// and "values", which tells the two kinds of record apart.
void Output::FailedPoll(const PollStamp &stamp, const cnethost::TypedAddress &at, const std::string &error)
{
    const std::string address = FormatAddress(at.address.letter, at.address.number);
    if (format_ == Format::Table) {
        out_ << fmt::format("-- poll {} at {}{} failed: {}\n", stamp.round, TimeOfDay(stamp.time),
                            station_ ? fmt::format(", station {}", *station_) : std::string(), error);
    } else if (format_ == Format::Csv) {
        std::vector<std::string> columns = ColumnsFor(at.address.letter, at.typed);
        if (station_) columns.insert(columns.begin(), "station");
        // The first poll may be the one that fails, so the header is built here just as Print
        // builds it; the two must change together.
        if (csvHeader_.empty()) {
            std::vector<std::string> header = columns;
            header.insert(header.begin(), "time");
            header.push_back("error");
            csvHeader_ = CsvLine(header);
            out_ << csvHeader_ << "\n";
        }
        std::vector<std::string> fields{IsoTime(stamp.time)};
        if (station_) fields.push_back(std::to_string(*station_));
        fields.push_back(address);
        // Pads the value columns with empty fields so the error lands in the last one; the extra 1
        // is for the time. For bare D100 without a station there are three columns, so the fields
        // grow from two to four and the error becomes the fifth, under "error".
        fields.resize(columns.size() + 1);
        fields.push_back(error);
        out_ << CsvLine(fields) << "\n";
    } else {
        Json record;
        record["poll"] = stamp.round;
        record["time"] = IsoTime(stamp.time);
        if (station_) record["station"] = *station_;
        record["device"] = std::string(1, at.address.letter);
        record["first"] = at.address.number;
        if (at.typed) record["type"] = std::string(cnethost::ValueTypeName(at.type));
        record["error"] = error;
        out_ << record.dump() << "\n";
    }
    out_.flush();
}

// Needs a count of at least 1, since the last address is first + count - 1: two words from D10
// print as "wrote D10..D11 (2 words)". `unit` is given in the singular. CSV gets no line, as this
// is not a data row.
void Output::Written(char letter, int32_t first, size_t count, const char *unit)
{
    const std::string from = FormatAddress(letter, first);
    const std::string to = FormatAddress(letter, first + static_cast<int64_t>(count) - 1);
    if (format_ == Format::Table) {
        out_ << fmt::format("wrote {} ({} {}{})\n", count == 1 ? from : from + ".." + to, count, unit,
                            count == 1 ? "" : "s");
    } else if (format_ == Format::Json) {
        Json written;
        written["device"] = std::string(1, letter);
        written["first"] = first;
        written["count"] = count;
        out_ << Json{{"written", written}}.dump() << "\n";
    }
    out_.flush();
}

void Output::Summary(const PollSummary &s, std::ostream &side)
{
    // Rounds to one decimal here so that JSON and text show the same figure: 33.333 becomes 33.3.
    const double loss = std::round(s.LossPercent() * 10) / 10;
    auto ms = [](std::chrono::microseconds us) { return static_cast<double>(us.count()) / 1000.0; };
    // Avoids dividing by zero when no poll succeeded; the response times are then null in JSON and
    // "-" in text.
    const std::chrono::microseconds average = s.ok ? s.total / s.ok : std::chrono::microseconds(0);
    if (format_ == Format::Json) {
        Json summary{{"sent", s.polls},       {"ok", s.ok},
                     {"errors", s.errors},    {"timeouts", s.frameTimeouts},
                     {"retries", s.retries},
                     {"polls", s.polls},      {"failures", s.Failures()},
                     {"loss_percent", loss},  {"reconnects", s.reconnects},
                     {"resyncs", s.resyncs}};
        summary["response_ms"] = s.ok ? Json{{"min", ms(s.fastest)}, {"avg", ms(average)}, {"max", ms(s.slowest)}}
                                      : Json(nullptr);
        // The outer "summary" key sets this line apart from the poll records in the same stream.
        out_ << Json{{"summary", summary}}.dump() << "\n";
        out_.flush();
        return;
    }
    // With CSV the summary goes to the side stream, so the main output holds nothing but the
    // header and rows.
    std::ostream &to = format_ == Format::Csv ? side : out_;
    to << fmt::format("sent {}, ok {}, errors {}, time-outs {}, retries {}\n", s.polls, s.ok, s.errors,
                      s.frameTimeouts, s.retries);
    const std::string response =
        s.ok ? fmt::format("{:.3f}/{:.3f}/{:.3f} ms", ms(s.fastest), ms(average), ms(s.slowest)) : std::string("-");
    to << fmt::format("polls {}, failures {} ({:.1f}% loss), reconnects {}, resyncs {}, response min/avg/max {}\n",
                      s.polls, s.Failures(), loss, s.reconnects, s.resyncs, response);
    to.flush();
}

}  // namespace cnettool
