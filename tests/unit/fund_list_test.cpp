// The fund-list grammar of monitorETFs; and updateMonitoredETFs;, without a session.
#include "market/fund_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "T/E" keeps, "T#E" cancels: a compact way to write the expected tokens of a row.
std::vector<std::string> describe(const std::vector<FundToken>& tokens) {
    // The mark is chosen from the cancel flag, not copied from the input. "QQQ#" thus means a
    // cancel token with an empty exchange, while "A#B/C" means the ticker A#B kept on exchange C.
    std::vector<std::string> result;
    for (const FundToken& t : tokens)
        result.push_back(t.ticker + (t.cancel ? "#" : "/") + t.exchange);
    return result;
}

TEST(FundList, Grammar) {
    struct Case {
        const char* name;
        const char* line;
        // 0 goes with monitorETFs; and replaces the list, 1 goes with updateMonitoredETFs; and
        // also allows cancel tokens.
        int mode;
        std::vector<std::string> want;
    };
    // The payload starts two characters after the last letter of the command, so the X in
    // "monitorETFs;XSPY/ARCA" is lost. Blanks and quotes are dropped only at the two ends of the
    // payload, which is why " QQQ/NASDAQ" keeps its blank. A slash takes precedence over a hash.
    // An empty payload is a valid list without tokens.
    const Case kCases[] = {
        {"two funds in quotes",
         "monitorETFs; \"SPY/ARCA,QQQ/NASDAQ\"\n",
         0,
         {"SPY/ARCA", "QQQ/NASDAQ"}},
        {"runs of commas and line ends",
         "monitorETFs; SPY/ARCA,,\r\n,QQQ/NASDAQ\r\n",
         0,
         {"SPY/ARCA", "QQQ/NASDAQ"}},
        {"trailing separators give no token", "monitorETFs; SPY/ARCA,,\n", 0, {"SPY/ARCA"}},
        {"leading blanks and quotes skipped, trailing removed",
         "monitorETFs;  \"\" SPY/ARCA \" \r\n",
         0,
         {"SPY/ARCA"}},
        {"a blank after a comma belongs to the ticker",
         "monitorETFs; SPY/ARCA, QQQ/NASDAQ",
         0,
         {"SPY/ARCA", " QQQ/NASDAQ"}},
        {"blank inside a ticker kept", "monitorETFs; BRK B/NYSE", 0, {"BRK B/NYSE"}},
        {"empty exchange", "monitorETFs; SPY/", 0, {"SPY/"}},
        {"hash before slash splits at the slash", "updateMonitoredETFs; A#B/C", 1, {"A#B/C"}},
        {"second slash stays in the exchange", "monitorETFs; SPY/AR/CA", 0, {"SPY/AR/CA"}},
        {"cancel token in update mode",
         "updateMonitoredETFs; QQQ#,SPY/ARCA",
         1,
         {"QQQ#", "SPY/ARCA"}},
        {"a ticker named twice stays twice here",
         "monitorETFs; SPY/ARCA,SPY/NYSE",
         0,
         {"SPY/ARCA", "SPY/NYSE"}},
        {"the place of the blank is skipped whatever it holds",
         "monitorETFs;XSPY/ARCA",
         0,
         {"SPY/ARCA"}},
        {"empty list", "monitorETFs; \n", 0, {}},
        {"only quotes and blanks", "monitorETFs; \" \"\r\n", 0, {}},
        {"line ends before the payload", "monitorETFs;", 0, {}},
        {"update line ends before the payload", "updateMonitoredETFs;", 1, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<FundToken> tokens;
        const char* error = nullptr;
        // The error text is streamed only when parsing fails, so it may stay null for a good line.
        ASSERT_TRUE(parseFundList(c.line, c.mode, &tokens, &error)) << error;
        EXPECT_EQ(c.want, describe(tokens));
    }
}

TEST(FundList, MalformedListsNameTheirCase) {
    struct Case {
        const char* name;
        const char* line;
        int mode;
        const char* want;
    };
    // Tokens are judged from left to right and the first bad one names the error: in "QQQ#,IWM"
    // with mode 0 the cancel token is met before the missing delimiter. Separators at the end are
    // harmless, but one at the start leaves an empty first token, which has no delimiter. A lone
    // blank between commas is also a token.
    const Case kCases[] = {
        {"no delimiter", "monitorETFs; SPY", 0, kFundListNoDelimiter},
        {"bad token after good ones", "updateMonitoredETFs; SPY/ARCA,QQQ#,IWM", 1,
         kFundListNoDelimiter},
        {"leading separator makes an empty first token", "monitorETFs; ,SPY/ARCA", 0,
         kFundListNoDelimiter},
        {"token of blanks only", "monitorETFs; SPY/ARCA, ,QQQ/NASDAQ", 0, kFundListNoDelimiter},
        {"cancel token in replace mode", "monitorETFs; SPY/ARCA,QQQ#NASDAQ", 0,
         kFundListCancelInReplace},
        {"first bad token decides", "monitorETFs; QQQ#,IWM", 0, kFundListCancelInReplace},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<FundToken> tokens;
        const char* error = nullptr;
        // Only the result and the error are checked. What tokens holds after a failure is left
        // open, so callers should not count on it.
        EXPECT_FALSE(parseFundList(c.line, c.mode, &tokens, &error));
        EXPECT_STREQ(c.want, error);
    }
    // The table above compares with the constants themselves and would not notice a change of
    // wording, so the texts are spelled out here.
    EXPECT_STREQ("No exchange delimiter found.", kFundListNoDelimiter);
    EXPECT_STREQ(
        "ETF to delete in monitorETFs, this makes no sense. Use updateMonitoredETFs instead",
        kFundListCancelInReplace);
}

}  // namespace
