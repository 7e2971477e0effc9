#pragma once

// The statement of each menu command, sent unchanged, and the prompts that
// give its parameters their values.  The handlers run these; so do the fault
// tests, which must try the very texts the window sends.
namespace commands {

struct Prompt {
    const char* parameter;
    const char* prompt;
    const char* defaultText;
};

constexpr const char* N1 = "SELECT item, price FROM tblProducts WHERE price < 100";
constexpr const char* N2 = "SELECT item, price FROM tblProducts WHERE price between 200 and 2000";
constexpr const char* N3 = "SELECT item FROM tblProducts WHERE category = \"Cab\"";
constexpr const char* N4 = "SELECT item FROM tblProducts WHERE warranty is null";
constexpr const char* N5 = "SELECT item FROM tblProducts WHERE category = \"Cab\" or category = "
                           "\"BAT\" or category = \"BAG\"";
constexpr const char* N6 = "SELECT item, category FROM tblProducts WHERE category = :CAT";
constexpr const char* N7 = "SELECT item, price FROM tblProducts WHERE price between :A and :B";
// Commands 8 and 9; the word reaches the engine only as the pattern's value.
constexpr const char* Search = "SELECT item FROM tblProducts WHERE item LIKE :PATTERN";
constexpr const char* N10 = "SELECT category,count(*) from tblProducts group by category";
constexpr const char* N11 =
    "SELECT category,round(avg(price)*100)/100 AS Average from tblProducts group by category "
    "having avg(price) > (select avg(price) from tblproducts)";
constexpr const char* N12 = "SELECT category, max(price) as [Most expensive item], min(price) as "
                            "[Least expensive item] from tblProducts group by category";
constexpr const char* N13 = "UPDATE tblProducts SET price = price*1.05 WHERE category = :CAT";
constexpr Prompt N13Prompts[] = {{"CAT", "Enter category", "BAG"}};
constexpr const char* N14 = "UPDATE tblProducts SET warranty = 2 WHERE category = \"PRI\"";
constexpr const char* N15 =
    "INSERT INTO tblProducts (code,category,item,warranty,price,stock,sale) "
    "VALUES(:code,:cat,:item,:war,:price,:stock,:sale)";
constexpr Prompt N15Prompts[] = {
    {"code", "Enter code", "iPAD"},     {"cat", "Enter category", "TAB"},
    {"item", "Enter item", "iPAD"},     {"war", "Enter warrenty", "1"},
    {"price", "Enter price", "12000"},  {"stock", "Enter stock", "100"},
    {"sale", "Enter sale or not", "0"},
};
constexpr const char* N16 = "DELETE FROM tblproducts WHERE stock = 0";

} // namespace commands
