/*
 * Tests db::TParameters: lookup by name without regard to case, the error for an unknown name, and
 * how reset carries values over to a new list of names.
 */
#include "DbError.h"
#include "TParameters.h"

#include <gtest/gtest.h>

namespace {

TEST(Parameters, LookupIgnoresCaseAndFindsTheFirst)
{
    db::TParameters parameters;
    // "CAT" and "cat" match the same lookup, and ParamByName takes the first, index 0, so index 2
    // keeps no value.
    parameters.reset({"CAT", "x", "cat"});
    parameters.ParamByName("cat").setValue("BAG");
    EXPECT_EQ(parameters[0].Value(), "BAG");
    EXPECT_FALSE(parameters[2].Value().has_value());
}

TEST(Parameters, UnknownNameFailsWithItsName)
{
    db::TParameters parameters;
    parameters.reset({"A"});
    try {
        parameters.ParamByName("B");
        FAIL() << "no error";
    } catch (const db::Error& e) {
        EXPECT_STREQ(e.what(), "Parameter 'B' not found");
    }
}

TEST(Parameters, SameNamedParameterKeepsItsValueAndType)
{
    db::TParameters parameters;
    parameters.reset({"CAT", "A"});
    parameters.ParamByName("CAT").setValue("PRI");
    // "cat" matches the old "CAT" without regard to case, so slot 0 takes the new spelling but
    // keeps its value and the type that setValue gave it. "B" is new, so it starts unset with
    // ftUnknown.
    parameters.reset({"cat", "B"});
    EXPECT_EQ(parameters[0].Name(), "cat");
    EXPECT_EQ(parameters[0].Value(), "PRI");
    EXPECT_EQ(parameters[0].DataType(), db::TFieldType::ftString);
    EXPECT_FALSE(parameters[1].Value().has_value());
    EXPECT_EQ(parameters[1].DataType(), db::TFieldType::ftUnknown);
}

} // namespace
