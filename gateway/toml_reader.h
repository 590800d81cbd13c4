// Reading a TOML map table by table. Each table is read through a
// TableReader, which remembers the keys asked for and reports the others as
// unknown, so a misspelt option is refused instead of silently taking its
// default. Every refusal goes to one Problems list with its line and
// column, so a map's problems are all said at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <toml++/toml.h>
#include <vector>

#include "gateway/source_place.h"
#include "host/setting_limits.h"

namespace cnetgw {

// "FILE:LINE:COLUMN: what" lines, in the order found.
class Problems {
public:
    explicit Problems(std::string file) : file_(std::move(file)) {}

    void Add(const toml::source_region &where, const std::string &what) { Add(Place(where), what); }
    void Add(const SourcePlace &place, const std::string &what);
    SourcePlace Place(const toml::source_region &where) const;
    bool Any() const { return !list_.empty(); }
    std::vector<std::string> Take() { return std::move(list_); }

private:
    std::string file_;
    std::vector<std::string> list_;
};

class TableReader {
public:
    // `context` names the table in messages ("link line1").
    TableReader(const toml::table &table, std::string context, Problems &problems)
        : table_(table), context_(std::move(context)), problems_(problems)
    {
    }

    const toml::node *Node(std::string_view key);
    bool Has(std::string_view key) { return Node(key) != nullptr; }

    // Each of these is none when the key is absent or refused.
    std::optional<std::string> String(std::string_view key);
    std::optional<bool> Bool(std::string_view key);
    // A whole number within its row of the table of limits.
    std::optional<int64_t> Integer(std::string_view key, const cnethost::SettingLimit &limit);
    // A finite number, whole or not.
    std::optional<double> Number(std::string_view key);
    // "500ms", "2s", "1m", or a whole number of milliseconds, within its
    // row of the table of limits.
    std::optional<std::chrono::milliseconds> Duration(std::string_view key, const cnethost::SettingLimit &limit);
    const toml::array *Array(std::string_view key);

    void Refuse(const toml::node &node, std::string_view key, const std::string &what);
    void Missing(std::string_view key);
    SourcePlace Place() const { return problems_.Place(table_.source()); }
    SourcePlace PlaceOf(std::string_view key) const;

    // Every key that no one asked for.
    void RefuseUnknown();

private:
    std::optional<int64_t> Limited(const toml::node &node, std::string_view key, const cnethost::LimitedValue &checked);

    const toml::table &table_;
    std::string context_;
    Problems &problems_;
    std::set<std::string> asked_;
};

// The tables of an array of tables ([[link]], [[tag]]).
std::vector<const toml::table *> TablesOf(const toml::table &root, std::string_view key, Problems &problems);

}  // namespace cnetgw
