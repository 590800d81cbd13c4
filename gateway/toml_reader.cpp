/*
 * Reads typed values out of one TOML table and turns each mismatch into a message instead of an
 * exception. The typed getters go through Node, which notes the key as asked for; they then check
 * the node's type and return none after a refusal, so the caller can go on to the next key.
 * RefuseUnknown compares the table's keys with the noted ones, so it must come after the last
 * getter. Messages gather in a Problems list that the reader only refers to, so the list and the
 * table must outlive the reader.
 */
#include "gateway/toml_reader.h"

#include <cmath>

namespace cnetgw {

void Problems::Add(const SourcePlace &place, const std::string &what)
{
    list_.push_back(place.file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": " + what);
}

SourcePlace Problems::Place(const toml::source_region &where) const
{
    return {file_, static_cast<int>(where.begin.line), static_cast<int>(where.begin.column)};
}

const toml::node *TableReader::Node(std::string_view key)
{
    // Noted whatever the lookup finds, so that a key refused for its type is not reported a second
    // time as unknown.
    asked_.insert(std::string(key));
    return table_.get(key);
}

std::optional<std::string> TableReader::String(std::string_view key)
{
    const toml::node *node = Node(key);
    if (!node) return std::nullopt;
    if (auto v = node->value<std::string>(); v && node->is_string()) return *v;
    Refuse(*node, key, "must be a string");
    return std::nullopt;
}

std::optional<bool> TableReader::Bool(std::string_view key)
{
    const toml::node *node = Node(key);
    if (!node) return std::nullopt;
    // The node's own type decides, not what value() could convert: 1 is refused here, not read as
    // true.
    if (node->is_boolean()) return *node->value<bool>();
    Refuse(*node, key, "must be true or false");
    return std::nullopt;
}

std::optional<int64_t> TableReader::Integer(std::string_view key, const cnethost::SettingLimit &limit)
{
    const toml::node *node = Node(key);
    if (!node) return std::nullopt;
    // A float is refused even when its value is whole: 5.0 is not taken for 5.
    if (!node->is_integer()) {
        Refuse(*node, key, "must be a whole number");
        return std::nullopt;
    }
    return Limited(*node, key, cnethost::CheckValue(limit, *node->value<int64_t>()));
}

std::optional<double> TableReader::Number(std::string_view key)
{
    const toml::node *node = Node(key);
    if (!node) return std::nullopt;
    double v = 0;
    if (node->is_integer()) v = static_cast<double>(*node->value<int64_t>());
    else if (node->is_floating_point()) v = *node->value<double>();
    else {
        Refuse(*node, key, "must be a number");
        return std::nullopt;
    }
    // TOML's literals inf and nan are floating-point nodes, so they pass the type test and have to
    // be stopped here.
    if (!std::isfinite(v)) {
        Refuse(*node, key, "must be a finite number");
        return std::nullopt;
    }
    return v;
}

std::optional<std::chrono::milliseconds> TableReader::Duration(std::string_view key,
                                                               const cnethost::SettingLimit &limit)
{
    const toml::node *node = Node(key);
    if (!node) return std::nullopt;
    // An integer is milliseconds as it stands, 1500 giving 1500 ms; text is left to CheckText.
    // Whichever branch leaves this empty has already refused the value, so the test at the end
    // adds no message.
    std::optional<int64_t> ms;
    if (node->is_integer()) {
        ms = Limited(*node, key, cnethost::CheckValue(limit, *node->value<int64_t>()));
    } else if (node->is_string()) {
        ms = Limited(*node, key, cnethost::CheckText(limit, *node->value<std::string>()));
    } else {
        Refuse(*node, key, "must be a duration: \"500ms\", \"2s\", \"1m\", or whole milliseconds");
    }
    if (!ms) return std::nullopt;
    return std::chrono::milliseconds(*ms);
}

std::optional<int64_t> TableReader::Limited(const toml::node &node, std::string_view key,
                                            const cnethost::LimitedValue &checked)
{
    if (checked) return checked.value;
    Refuse(node, key, checked.problem);
    return std::nullopt;
}

const toml::array *TableReader::Array(std::string_view key)
{
    const toml::node *node = Node(key);
    if (!node) return nullptr;
    if (!node->is_array()) {
        Refuse(*node, key, "must be an array");
        return nullptr;
    }
    return node->as_array();
}

void TableReader::Refuse(const toml::node &node, std::string_view key, const std::string &what)
{
    problems_.Add(node.source(), context_ + " " + std::string(key) + " " + what);
}

void TableReader::Missing(std::string_view key)
{
    problems_.Add(table_.source(), context_ + " lacks " + std::string(key));
}

SourcePlace TableReader::PlaceOf(std::string_view key) const
{
    // Looks in the table directly and not through Node, so that asking for a place does not mark
    // the key as known. An absent key gives the place of the table itself.
    const toml::node *node = table_.get(key);
    return problems_.Place(node ? node->source() : table_.source());
}

void TableReader::RefuseUnknown()
{
    for (const auto &[key, node] : table_) {
        if (!asked_.count(std::string(key.str()))) {
            problems_.Add(key.source(), "unknown key '" + std::string(key.str()) + "' in " + context_);
        }
    }
}

// The tables returned still belong to `root` and last only as long as it does. The key is not
// noted in any TableReader: a caller that runs RefuseUnknown on the root must ask for it there
// too.
std::vector<const toml::table *> TablesOf(const toml::table &root, std::string_view key, Problems &problems)
{
    std::vector<const toml::table *> tables;
    const toml::node *node = root.get(key);
    if (!node) return tables;
    // A single [link] in place of [[link]] arrives here as a table, hence the message that spells
    // out the brackets.
    const toml::array *array = node->as_array();
    if (!array) {
        problems.Add(node->source(), std::string(key) + " must be an array of tables: [[" + std::string(key) + "]]");
        return tables;
    }
    for (const toml::node &item : *array) {
        if (const toml::table *t = item.as_table()) tables.push_back(t);
        else problems.Add(item.source(), "each " + std::string(key) + " must be a table");
    }
    return tables;
}

}  // namespace cnetgw
