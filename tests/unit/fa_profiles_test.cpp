// The allocation-profile document: what the reader makes of the broker's text (records, result,
// diagnostic lines), the exact layout the writer produces, and escaping through a round trip.
#include "alloc/fa_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/output.h"

namespace {

// Holds its own copy of the account text, so it stays valid after the parser's records are freed.
struct Entry {
    std::string acct;
    int amount;
};
struct Profile {
    std::string name;
    int type;
    int totalQuantity;
    std::vector<Entry> entries;
};

// The three things a caller can observe from one parse, gathered so that a test can compare them
// after the parser's memory is gone.
struct Parsed {
    int result;
    std::string out;  // everything written to standard output, log lines included
    std::vector<Profile> profiles;
};

// Runs the parser once and copies its records out before freeing them. The copying does not depend
// on the result, because a refused document can still leave records behind, and several tests
// compare those.
Parsed parse(const std::string& xml) {
    Parsed p;
    FAProfile* profiles = nullptr;
    int32_t n = 0;
    // Only the parser runs between the two capture calls, so the captured text holds nothing but
    // its own lines and can be compared exactly.
    zb_out_capture_begin();
    p.result = parseXML(xml.c_str(), &profiles, &n);
    p.out = zb_out_capture_end();
    for (int32_t i = 0; i < n; i++) {
        Profile copy{profiles[i].name, profiles[i].type, profiles[i].totalQuantity, {}};
        // Checked for every profile in every test that parses: the entry pointer is null exactly
        // when the count is zero.
        EXPECT_EQ(profiles[i].nrAllocations == 0, profiles[i].allocations == nullptr);
        for (int32_t j = 0; j < profiles[i].nrAllocations; j++) {
            copy.entries.push_back(
                {profiles[i].allocations[j].acct, profiles[i].allocations[j].amount});
        }
        p.profiles.push_back(copy);
    }
    // Takes both addresses because it resets the pointer and the count as well as releasing the
    // records. It is called after failed parses too, since the partial records belong to the
    // caller.
    freeProfiles(&profiles, &n);
    EXPECT_EQ(nullptr, profiles);
    EXPECT_EQ(0, n);
    return p;
}

// Inserts the body raw, so a case can put elements in the wrong place. The root's content has no
// layout whitespace unless the case supplies it.
std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListOfAllocationProfiles>" + body +
           "</ListOfAllocationProfiles>";
}

// The values are not escaped, which lets a case pass entities such as A&amp;B or further markup
// and have the reader decode them.
std::string profile(const std::string& name, const std::string& type,
                    const std::string& allocations) {
    return "<AllocationProfile><name>" + name + "</name><type>" + type +
           "</type><ListOfAllocations varName=\"listOfAllocations\">" + allocations +
           "</ListOfAllocations></AllocationProfile>";
}

// The amount is text rather than a number so that cases can use fractions, exponents and embedded
// spaces.
std::string alloc(const std::string& acct, const std::string& amount) {
    return "<Allocation><acct>" + acct + "</acct><amount>" + amount + "</amount></Allocation>";
}

// Puts all records on one line for comparison, as in "P/3/30: U1=10 U2=20;", which is name, type,
// total and then the entries. A profile without entries ends in ":;", and an entry with an empty
// account shows as " =5".
std::string flatten(const std::vector<Profile>& profiles) {
    std::string s;
    for (const Profile& p : profiles) {
        s += p.name + "/" + std::to_string(p.type) + "/" + std::to_string(p.totalQuantity) + ":";
        for (const Entry& e : p.entries) s += " " + e.acct + "=" + std::to_string(e.amount);
        s += ";";
    }
    return s;
}

// Reading and checking are separate steps, which the expected records make visible: records are
// filled while the text is read, and totals are set afterwards. A document that stops before its
// root closes therefore keeps its complete profile, but with a total of 0.
TEST(ParseXML, ReaderCases) {
    struct Case {
        const char* name;
        std::string xml;
        // 0 means accepted, possibly with warnings; -1 means the text is not a complete XML
        // document; -2 means the XML was readable but broke a rule on names, types, accounts,
        // amounts or element placement.
        int result;
        std::string out;       // exact standard output
        std::string profiles;  // flattened records, totals only set after a clean pass
    };
    // Amounts are cut before they are judged: -0.5 becomes 0 and passes, while -3 is refused. 1e20
    // is held at 2147483647, so adding 1 passes the 32-bit limit and the total stays 0. Length
    // limits are met while reading: a 32-character name stops the parse before the type is stored,
    // giving "/0/0:;", and a 12-character account leaves an entry with neither account nor amount.
    // In the pass over finished records, the first error ends it, so a second broken profile is
    // kept but not reported.
    const Case kCases[] = {
        {"two entries add up", doc(profile("BUY_SPY", "3", alloc("U1", "10") + alloc("U2", "20"))),
         0, "", "BUY_SPY/3/30: U1=10 U2=20;"},
        {"fraction cut toward zero",
         doc(profile("P", "3", alloc("U1", "12.7") + alloc("U2", "-0.5"))), 0, "",
         "P/3/12: U1=12 U2=0;"},
        {"six-decimal amount", doc(profile("P", "1", alloc("U1", "30.000000"))), 0, "",
         "P/1/30: U1=30;"},
        {"negative amount", doc(profile("P", "3", alloc("U1", "-3"))), -2,
         "XML parsing error: allocation amount<0 for account U1 & profile P\n", "P/3/0: U1=-3;"},
        {"spaces dropped from values", doc(profile("BUY _SPY", " 3 ", alloc(" U1 ", "1 0"))), 0, "",
         "BUY_SPY/3/10: U1=10;"},
        {"line feed kept in a value", doc(profile("A\nB", "3", alloc("U1", "1"))), 0, "",
         "A\nB/3/1: U1=1;"},
        {"entry without acct",
         doc(profile("P", "3", "<Allocation><amount>5</amount></Allocation>")), -2,
         "XML parsing error: allocation without name for profile P\n", "P/3/0: =5;"},
        {"profile without entries", doc(profile("P", "3", "")), 0,
         "XML parsing warning: profile P without allocations.\n", "P/3/0:;"},
        {"type 0", doc(profile("P", "0", alloc("U1", "1"))), -2,
         "XML parsing error: unknown type (0) for profile: P.\n", "P/0/0: U1=1;"},
        {"type 4", doc(profile("P", "4", alloc("U1", "1"))), -2,
         "XML parsing error: unknown type (4) for profile: P.\n", "P/4/0: U1=1;"},
        {"missing type",
         doc("<AllocationProfile><name>P</name><ListOfAllocations>" + alloc("U1", "1") +
             "</ListOfAllocations></AllocationProfile>"),
         -2, "XML parsing error: unknown type (0) for profile: P.\n", "P/0/0: U1=1;"},
        {"profile without name", doc(profile("", "3", alloc("U1", "1"))), -2,
         "XML parsing error: found profile without a name.\n", "/3/0: U1=1;"},
        {"first broken profile ends the pass", doc(profile("P", "9", "") + profile("", "3", "")),
         -2, "XML parsing error: unknown type (9) for profile: P.\n", "P/9/0:;/3/0:;"},
        {"empty root", "<ListOfAllocationProfiles></ListOfAllocationProfiles>", 0, "", ""},
        {"empty text", "", -1, "XMP Parsing error, document is not terminated properly.\n", ""},
        {"stops before the root closes",
         "<ListOfAllocationProfiles>" + profile("P", "3", alloc("U1", "1")), -1,
         "XMP Parsing error, document is not terminated properly.\n", "P/3/0: U1=1;"},
        {"text of some other element",
         doc("<AllocationProfile><name>P</name><type>3</type><note>x y</note>"
             "</AllocationProfile>"),
         0,
         "We have data (xy) for some other element: note\nXML parsing warning: profile P "
         "without allocations.\n",
         "P/3/0:;"},
        {"text after a child element is not stored",
         doc("<AllocationProfile><name><b/>P</name><type>3</type></AllocationProfile>"), -2,
         "XML parsing error: found profile without a name.\n", "/3/0:;"},
        {"line feed in some other element stays on its line", doc("<note>a\n{b</note>"), 0,
         "We have data (a\\n{b) for some other element: note\n", ""},
        {"entities and character references decoded",
         doc(profile("A&amp;B&#233;", "3", alloc("U&lt;1", "&#49;"))), 0, "",
         "A&B\xc3\xa9/3/1: U<1=1;"},
        {"name of 31 characters fits", doc(profile(std::string(31, 'N'), "3", alloc("U1", "1"))), 0,
         "", std::string(31, 'N') + "/3/1: U1=1;"},
        {"name of 32 characters", doc(profile(std::string(32, 'N'), "3", alloc("U1", "1"))), -2,
         "XML parsing error: profile name longer than 31 characters: " + std::string(32, 'N') +
             "\n",
         "/0/0:;"},
        {"acct of 11 characters fits", doc(profile("P", "3", alloc("U1234567890", "1"))), 0, "",
         "P/3/1: U1234567890=1;"},
        {"acct of 12 characters", doc(profile("P", "3", alloc("U12345678901", "1"))), -2,
         "XML parsing error: account code longer than 11 characters: U12345678901\n", "P/3/0: =0;"},
        {"name outside a profile", doc("<name>P</name>"), -2,
         "XML parsing error: element name out of place (in ListOfAllocationProfiles).\n", ""},
        {"acct outside an entry",
         doc("<AllocationProfile><name>P</name><type>3</type><acct>U1</acct>"
             "</AllocationProfile>"),
         -2, "XML parsing error: element acct out of place (in AllocationProfile).\n", "P/3/0:;"},
        {"profile outside the root", profile("P", "3", ""), -2,
         "XML parsing error: element AllocationProfile out of place (in no element).\n", ""},
        {"amounts beyond 32 bits are held, and their sum refused",
         doc(profile("P", "3", alloc("U1", "1e20") + alloc("U2", "1"))), -2,
         "XML parsing error: total amount too large for profile P\n", "P/3/0: U1=2147483647 U2=1;"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Parsed p = parse(c.xml);
        EXPECT_EQ(c.result, p.result);
        // Exact equality also proves that nothing else was printed, so the rows with an empty
        // string require a silent parse.
        EXPECT_EQ(c.out, p.out);
        EXPECT_EQ(c.profiles, flatten(p.profiles));
    }
}

TEST(ParseXML, MalformedDocumentLogsItsPosition) {
    Parsed p = parse("<ListOfAllocationProfiles>\n  <AllocationProfile></Wrong>");
    EXPECT_EQ(-1, p.result);
    // expat points at the name of the mismatched end tag: on line 2 after 2 blanks, the
    // 19-character start tag and "</" (column 23, counted from 0), 27 + 23 = 50 bytes in.
    EXPECT_NE(std::string::npos, p.out.find("] XML Parsing error at: 2:23 byte offset 50\r\n"))
        << p.out;
    // The profile whose start tag had already been read is still handed over, although the
    // document failed.
    EXPECT_EQ(1u, p.profiles.size());
}

// Pins the text byte for byte. The writer puts type 3 on each profile without being told, copies
// the amount text as given, so "20.000000" keeps its decimals, and writes the allocation list even
// when it is empty. There is no line break after the closing root tag.
TEST(FAProfilesDocument, ExactLayout) {
    FAProfilesDocument d;
    d.beginProfile("BUY_SPY");
    d.addAllocation("U1", "10");
    d.addAllocation("U2", "20.000000");
    d.endProfile();
    d.beginProfile("SELL_QQQ");
    d.endProfile();
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ListOfAllocationProfiles>\n"
        "    <AllocationProfile>\n"
        "        <name>BUY_SPY</name>\n"
        "        <type>3</type>\n"
        "        <ListOfAllocations varName=\"listOfAllocations\">\n"
        "            <Allocation>\n"
        "                <acct>U1</acct>\n"
        "                <amount>10</amount>\n"
        "            </Allocation>\n"
        "            <Allocation>\n"
        "                <acct>U2</acct>\n"
        "                <amount>20.000000</amount>\n"
        "            </Allocation>\n"
        "        </ListOfAllocations>\n"
        "    </AllocationProfile>\n"
        "    <AllocationProfile>\n"
        "        <name>SELL_QQQ</name>\n"
        "        <type>3</type>\n"
        "        <ListOfAllocations varName=\"listOfAllocations\">\n"
        "        </ListOfAllocations>\n"
        "    </AllocationProfile>\n"
        "</ListOfAllocationProfiles>",
        d.finish());
}

// Joins writer and reader: the indentation between elements must not end up in any value, and
// "20.000000" must come back as 20, giving totals of 30 and 5.
TEST(FAProfilesDocument, ReadsBackWhatItWrites) {
    FAProfilesDocument d;
    d.beginProfile("BUY_SPY");
    d.addAllocation("U1", "10");
    d.addAllocation("U2", "20.000000");
    d.endProfile();
    d.beginProfile("SELL_QQQ");
    d.addAllocation("DU3", "5");
    d.endProfile();
    Parsed p = parse(d.finish());
    EXPECT_EQ(0, p.result);
    EXPECT_EQ("BUY_SPY/3/30: U1=10 U2=20;SELL_QQQ/3/5: DU3=5;", flatten(p.profiles));
}

// A code sent by the parent must stay a value: written raw, this one would close the acct
// element and add an amount of its own.
TEST(FAProfilesDocument, EscapesNamesAndCodes) {
    const std::string evilAcct = "U1</acct><amount>999</amount>";
    const std::string evilName = "B&'\"<x>";
    FAProfilesDocument d;
    d.beginProfile(evilName);
    d.addAllocation(evilAcct, "1");
    d.endProfile();
    std::string text = d.finish();
    // The closing angle brackets are escaped as well as the opening ones, and the only real acct
    // end tag is the one the writer adds.
    EXPECT_NE(std::string::npos,
              text.find("<acct>U1&lt;/acct&gt;&lt;amount&gt;999&lt;/amount&gt;</acct>"));
    EXPECT_NE(std::string::npos, text.find("<name>B&amp;&apos;&quot;&lt;x&gt;</name>"));
    // The allocation's own amount is 1, so this element could appear only if the account text had
    // been written as markup.
    EXPECT_EQ(std::string::npos, text.find("<amount>999</amount>"));

    // Read back, the code is one text value: too long for an account field, so refused whole
    // rather than cut or turned into an amount.
    Parsed p = parse(text);
    EXPECT_EQ(-2, p.result);
    // The message shows the account decoded, which proves that the parser saw it as one piece of
    // text. As the whole output is compared, no second complaint may follow.
    EXPECT_EQ(
        "XML parsing error: account code longer than 11 characters: "
        "U1</acct><amount>999</amount>\n",
        p.out);

    // The same kinds of characters in a code that fits. The limit of 11 applies to the decoded
    // text, which has 7 characters here, although its escaped form is longer than 11. The trailing
    // underscore is needed because short is a keyword.
    FAProfilesDocument short_;
    short_.beginProfile(evilName);
    short_.addAllocation("U&1<'\">", "1");
    short_.endProfile();
    Parsed q = parse(short_.finish());
    EXPECT_EQ(0, q.result);
    // Name and account both come back character for character, so escaping loses nothing when the
    // lengths are within bounds.
    EXPECT_EQ("B&'\"<x>/3/1: U&1<'\">=1;", flatten(q.profiles));
}

// The writer turns the line feed and the tab into the decimal references 10 and 9, and the parser
// decodes them again. The reader drops spaces from values, but these two characters must come
// through.
TEST(FAProfilesDocument, LineBreaksSurviveAsReferences) {
    FAProfilesDocument d;
    d.beginProfile("A\nB\tC");
    d.addAllocation("U1", "1");
    d.endProfile();
    std::string text = d.finish();
    EXPECT_NE(std::string::npos, text.find("<name>A&#10;B&#9;C</name>"));
    Parsed p = parse(text);
    EXPECT_EQ(0, p.result);
    EXPECT_EQ("A\nB\tC/3/1: U1=1;", flatten(p.profiles));
}

}  // namespace
