// The Windows rules that turn one parameters string into a program's arguments.
#pragma once

#include <string>
#include <vector>

namespace velto_user {

// Spaces and tabs separate arguments outside double quotes. Backslashes are literal unless
// they precede a quote: 2n of them then give n and the quote opens or closes quoting, 2n+1
// give n and a literal quote. Inside quotes, a doubled quote is a literal quote.
std::vector<std::string> SplitCommandLine(const char* parameters);

}  // namespace velto_user
