#pragma once

#include <optional>
#include <string>
#include <vector>

namespace db {

enum class TFieldType { ftUnknown, ftString };

// A named value slot of a query, passed to the engine by position.  Its value
// is always a text (or unassigned, which binds as NULL).
class TParameter {
public:
    explicit TParameter(std::string name)
        : m_name(std::move(name))
    {
    }

    const std::string& Name() const { return m_name; }
    TFieldType DataType() const { return m_dataType; }
    const std::optional<std::string>& Value() const { return m_value; }

    // Assigning a text gives the parameter a text type when it has none yet.
    void setValue(std::string text);

private:
    friend class TParameters;
    std::string m_name;
    TFieldType m_dataType = TFieldType::ftUnknown;
    std::optional<std::string> m_value;
};

class TParameters {
public:
    // Builds the list for a new statement; a parameter whose name (ignoring
    // case) was in the previous list keeps that parameter's value and type.
    void reset(const std::vector<std::string>& names);

    int Count() const { return static_cast<int>(m_items.size()); }
    TParameter& operator[](int index) { return m_items.at(static_cast<size_t>(index)); }
    const TParameter& operator[](int index) const { return m_items.at(static_cast<size_t>(index)); }

    // The first parameter of that name, ignoring case; throws "Parameter '%s' not found".
    TParameter& ParamByName(const std::string& name);
    TParameter* FindParam(const std::string& name);

private:
    std::vector<TParameter> m_items;
};

} // namespace db
