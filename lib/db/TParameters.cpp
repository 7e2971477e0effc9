/*
 * Holds a query's named parameters and finds them by name, ignoring case. reset rebuilds the list
 * in marker order and carries each value and type over from a parameter of the same name already
 * held, so a new statement keeps values that were assigned before; ParamByName throws where
 * FindParam returns null.
 */
#include "TParameters.h"

#include "DbError.h"
#include "Text.h"

#include <algorithm>

namespace db {

namespace {

} // namespace

void TParameter::setValue(std::string text)
{
    if (m_dataType == TFieldType::ftUnknown)
        m_dataType = TFieldType::ftString;
    m_value = std::move(text);
}

void TParameters::reset(const std::vector<std::string>& names)
{
    std::vector<TParameter> items;
    items.reserve(names.size());
    for (const std::string& name : names) {
        TParameter parameter(name);
        // The old list is still in m_items here, so a name that occurs twice in `names` gives both
        // copies the first old match's value.
        if (const TParameter* previous = FindParam(name)) {
            parameter.m_dataType = previous->m_dataType;
            parameter.m_value = previous->m_value;
        }
        items.push_back(std::move(parameter));
    }
    m_items = std::move(items);
}

TParameter* TParameters::FindParam(const std::string& name)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const TParameter& p) {
        return equalNoCase(p.Name(), name);
    });
    return found == m_items.end() ? nullptr : &*found;
}

TParameter& TParameters::ParamByName(const std::string& name)
{
    if (TParameter* parameter = FindParam(name))
        return *parameter;
    throw Error("Parameter '" + name + "' not found");
}

} // namespace db
