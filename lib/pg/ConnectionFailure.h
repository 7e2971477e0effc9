#pragma once

#include <string>

namespace db::pg {

// libpq's words on one line: its line breaks and tabs become single spaces.
std::string oneLine(const std::string& words);

// Why a connection to `server` failed, in one sentence saying what to do,
// from libpq's own words (`libpqWords`, which follow on one line); `user` is
// the role it logged in as.  It never speaks of a link: the tool that makes
// one says it before there is any.
std::string connectionFailure(const std::string& server, const std::string& user,
                              const std::string& libpqWords);

} // namespace db::pg
