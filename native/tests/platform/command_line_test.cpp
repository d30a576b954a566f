/*
 * Checks how Windows command lines are built. quote_command_line_argument leaves an argument bare
 * unless it is empty or holds a blank, tab or quote. Inside quotes it escapes each quote and
 * doubles backslashes that precede a quote or the closing quote. command_line joins the program
 * and its arguments, each quoted this way, with single blanks.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(CommandLine, QuotesAnArgumentOnlyWhenItsReadingNeedsIt) {
    struct Case {
        const char* argument;
        const char* written;
    };
    const Case cases[] = {
        {"-l", "-l"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\Program Files\\Velmora\\velmora.exe", "\"C:\\Program Files\\Velmora\\velmora.exe\""},
        {"C:\\plain\\path\\", "C:\\plain\\path\\"}, // backslashes alone are literal
        {"say \"hi\"", "\"say \\\"hi\\\"\""},       // a quote is escaped
        {"back\\\"quote", "\"back\\\\\\\"quote\""}, // backslashes before a quote are doubled
        {"ends with\\", "\"ends with\\\\\""},       // and before the closing quote
        {"ls -d /home/*/.claude/projects 2>/dev/null", "\"ls -d /home/*/.claude/projects 2>/dev/null\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_command_line_argument(c.argument), c.written) << c.argument;
    }
}

TEST(CommandLine, JoinsTheProgramAndItsArgumentsWithBlanks) {
    EXPECT_EQ(command_line("C:\\Program Files\\Velmora\\velmora.exe", {"--autostarted"}),
              "\"C:\\Program Files\\Velmora\\velmora.exe\" --autostarted");
    // Only "Ubuntu 22.04" holds a blank, so it alone is quoted; an empty argument list leaves just
    // the program.
    EXPECT_EQ(command_line("wsl.exe", {"-d", "Ubuntu 22.04", "-e", "sh", "-c", "ls"}),
              "wsl.exe -d \"Ubuntu 22.04\" -e sh -c ls");
    EXPECT_EQ(command_line("wsl.exe", {}), "wsl.exe");
}

} // namespace
} // namespace velmora::platform
