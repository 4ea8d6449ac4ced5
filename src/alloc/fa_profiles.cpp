// Reading and writing the allocation-profile document. The reader streams the text through expat
// and fills the records as elements close; the diagnostics it writes are plain standard-output
// lines for a person reading the output, except the malformed-XML line, which is logged.
#include "alloc/fa_profiles.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "diag/assertion.h"
#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "protocol/escape.h"
#include "protocol/output.h"

namespace {

// State the expat handlers share through the user-data pointer. A start tag clears the text and
// remembers its element, character data adds to the text, and the end tag hands the result to
// storeText. The records live in the caller's array, reached through the two pointer fields, so
// whatever was built survives a failed read.
struct Reader {
    XML_Parser parser = nullptr;
    FAProfile** profiles = nullptr;
    int32_t* nrProfiles = nullptr;
    // An accepted start tag pushes its name and the end tag pops it, so the last entry is the
    // parent of whatever opens next. Empty means the root has not opened yet or has closed.
    std::vector<std::string> open;  // names of the elements open around the current point
    std::string remembered;         // element whose text is being collected
    // Set by a start tag and cleared by the next end tag. When a container closes, its last child
    // has already cleared the flag, so the line breaks between children are not taken for a value.
    bool haveRemembered = false;
    std::string text;
    // Separates a stop requested by the handlers from XML that expat itself refuses, since
    // XML_Parse returns the same error status for both.
    bool ruleBroken = false;

    // Looks the record up anew on each call, because realloc in appendProfile may move the array
    // and leave a kept pointer dangling.
    FAProfile* currentProfile() {
        return *nrProfiles > 0 ? &(*profiles)[*nrProfiles - 1] : nullptr;
    }
    FAAllocation* currentEntry() {
        FAProfile* profile = currentProfile();
        if (profile == nullptr || profile->nrAllocations == 0) return nullptr;
        return &profile->allocations[profile->nrAllocations - 1];
    }

    // Ends the reading with -2; the diagnostic line was written by the caller.
    void reject() {
        ruleBroken = true;
        // XML_FALSE makes the stop final instead of a suspension that could be resumed, so the
        // running XML_Parse returns an error.
        XML_StopParser(parser, XML_FALSE);
    }
};

void appendProfile(Reader& r) {
    int32_t n = *r.nrProfiles;
    // On the first call the array is nullptr and realloc acts as malloc. If the array moves later,
    // the entry arrays stay where they are and only the pointers to them are copied.
    auto* grown = static_cast<FAProfile*>(realloc(*r.profiles, sizeof(FAProfile) * (n + 1)));
    ZB_ASSERT_MSG(grown != nullptr, "out of memory for %d allocation profiles", n + 1);
    // realloc leaves the new bytes undefined. appendEntry needs a count of 0 and a nullptr array
    // to start from, and validate recognises a missing name or type by the zeros left here.
    memset(&grown[n], 0, sizeof(FAProfile));
    *r.profiles = grown;
    *r.nrProfiles = n + 1;
}

void appendEntry(FAProfile& profile) {
    int32_t n = profile.nrAllocations;
    auto* grown =
        static_cast<FAAllocation*>(realloc(profile.allocations, sizeof(FAAllocation) * (n + 1)));
    ZB_ASSERT_MSG(grown != nullptr, "out of memory for %d allocations", n + 1);
    // An entry whose acct never arrives keeps an empty code, which validate rejects; one whose
    // amount never arrives counts as 0.
    memset(&grown[n], 0, sizeof(FAAllocation));
    profile.allocations = grown;
    profile.nrAllocations = n + 1;
}

// The parent each known element must have; elements not listed are free to appear anywhere and
// their text is only reported.
const char* requiredParent(const char* name) {
    // The empty parent stands for the document root. Only the direct parent is listed, but the
    // links chain: an accepted acct sits in an Allocation, that in a ListOfAllocations, and that
    // in an AllocationProfile. storeText relies on this when it uses the current records without a
    // null check.
    static const struct {
        const char* element;
        const char* parent;
    } kPlaces[] = {
        {"ListOfAllocationProfiles", ""},
        {"AllocationProfile", "ListOfAllocationProfiles"},
        {"name", "AllocationProfile"},
        {"type", "AllocationProfile"},
        {"ListOfAllocations", "AllocationProfile"},
        {"Allocation", "ListOfAllocations"},
        {"acct", "Allocation"},
        {"amount", "Allocation"},
    };
    for (const auto& place : kPlaces) {
        if (strcmp(place.element, name) == 0) return place.parent;
    }
    return nullptr;
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
    Reader& r = *static_cast<Reader*>(data);
    if (r.ruleBroken) return;  // expat may still deliver an event after the stop
    const char* parent = requiredParent(name);
    const std::string actual = r.open.empty() ? std::string() : r.open.back();
    if (parent != nullptr && actual != parent) {
        zb_out_printf("XML parsing error: element %s out of place (in %s).\n", name,
                      actual.empty() ? "no element" : actual.c_str());
        r.reject();
        return;
    }
    r.open.emplace_back(name);
    // A child takes over from its parent here. In "<name>ab<x>c</x>d</name>" the "ab" is cleared
    // at <x>, "c" is reported as data of x, and "d" is discarded at </name>, so the name stays
    // unset.
    r.remembered = name;
    r.haveRemembered = true;
    r.text.clear();
    if (strcmp(name, "AllocationProfile") == 0) {
        appendProfile(r);
    } else if (strcmp(name, "Allocation") == 0) {
        // The parent check above has placed this element inside an AllocationProfile, whose start
        // tag appended a record, so currentProfile cannot be nullptr.
        appendEntry(*r.currentProfile());
    }
}

// Expat may deliver one run of text in several calls, and s is not NUL-terminated, so the pieces
// are appended by length. Only the space character is dropped: "A B" is kept as "AB", while tabs
// and line breaks stay.
void XMLCALL onText(void* data, const XML_Char* s, int len) {
    Reader& r = *static_cast<Reader*>(data);
    if (r.ruleBroken) return;
    for (int i = 0; i < len; i++) {
        if (s[i] != ' ') r.text += s[i];
    }
}

// A decimal number in single precision, cut toward zero; values beyond the 32-bit range are
// held at its ends, so a broker's oversized amount cannot overflow the conversion.
int32_t amountFromText(const std::string& text) {
    // No float lies between 2147483520 and 2^31: the clamp for doubles holds a float where a
    // clamp for floats would.
    return zb_shares_from_double(strtof(text.c_str(), nullptr));
}

// The same text as a double, for proportions; held within the range a share count can have, so
// that a broker's oversized amount cannot overflow a sum of them.
double exactAmountFromText(const std::string& text) {
    const double amount = strtod(text.c_str(), nullptr);
    // Must come before the clamp: nan would pass through std::min and std::max as 2147483647. Text
    // such as "1e999", which strtod turns into infinity, also becomes 0, while "3e9" is finite and
    // is held at 2147483647.
    if (!std::isfinite(amount)) return 0;
    return std::max(-2147483648.0, std::min(2147483647.0, amount));
}

// Called by onEnd with non-empty text only, so an empty element leaves its field as it was. A
// repeated element overwrites the earlier value. The length limits count bytes, after the spaces
// have been dropped.
void storeText(Reader& r) {
    const std::string& element = r.remembered;
    if (element == "name") {
        if (r.text.size() > kProfileNameLengthMax) {
            zb_out_printf("XML parsing error: profile name longer than %zu characters: %s\n",
                          kProfileNameLengthMax, oneLine(r.text, LineBreaks::kEscaped).c_str());
            r.reject();
            return;
        }
        // The extra byte is the terminator: 31 bytes of text and the NUL fill the 32-byte field
        // exactly.
        memcpy(r.currentProfile()->name, r.text.c_str(), r.text.size() + 1);
    } else if (element == "type") {
        // Text that is not a number reads as 0, which validate refuses as a type. A plain
        // narrowing cast could turn 4294967297 into 1, a type that validate accepts.
        r.currentProfile()->type = zb_int32_clamped(strtoll(r.text.c_str(), nullptr, 10));
    } else if (element == "acct") {
        if (r.text.size() > kAllocationAcctLengthMax) {
            zb_out_printf("XML parsing error: account code longer than %zu characters: %s\n",
                          kAllocationAcctLengthMax, oneLine(r.text, LineBreaks::kEscaped).c_str());
            r.reject();
            return;
        }
        memcpy(r.currentEntry()->acct, r.text.c_str(), r.text.size() + 1);
    } else if (element == "amount") {
        r.currentEntry()->amount = amountFromText(r.text);
        r.currentEntry()->exactAmount = exactAmountFromText(r.text);
    } else {
        zb_out_printf("We have data (%s) for some other element: %s\n",
                      oneLine(r.text, LineBreaks::kEscaped).c_str(), element.c_str());
    }
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
    Reader& r = *static_cast<Reader*>(data);
    // A rejected start tag was never pushed, so handling its end tag, which expat may still
    // deliver for an empty element, would pop the parent instead.
    if (r.ruleBroken) return;
    if (!r.text.empty() && r.haveRemembered) storeText(r);
    r.text.clear();
    r.haveRemembered = false;
    r.remembered.clear();
    if (!r.open.empty()) r.open.pop_back();
}

// The rules every profile must keep; the first broken one ends the pass.
int32_t validate(FAProfile* profiles, int32_t nrProfiles) {
    for (int32_t i = 0; i < nrProfiles; i++) {
        FAProfile& profile = profiles[i];
        const std::string name = oneLine(profile.name, LineBreaks::kEscaped);
        if (profile.name[0] == '\0') {
            zb_out_printf("XML parsing error: found profile without a name.\n");
            return -2;
        }
        // Type 0 also covers a profile that had no type element or an unreadable one.
        if (profile.type < 1 || profile.type > 3) {
            zb_out_printf("XML parsing error: unknown type (%d) for profile: %s.\n", profile.type,
                          name.c_str());
            return -2;
        }
        if (profile.nrAllocations == 0) {
            zb_out_printf("XML parsing warning: profile %s without allocations.\n", name.c_str());
        }
        // Summed in 64 bits so that the limit can be tested after the loop: 2147483647 + 1 gives
        // 2147483648 here and is refused, where a 32-bit sum would overflow.
        int64_t total = 0;
        for (int32_t j = 0; j < profile.nrAllocations; j++) {
            const FAAllocation& entry = profile.allocations[j];
            if (entry.acct[0] == '\0') {
                zb_out_printf("XML parsing error: allocation without name for profile %s\n",
                              name.c_str());
                return -2;
            }
            if (entry.amount < 0) {
                zb_out_printf(
                    "XML parsing error: allocation amount<0 for account %s & profile %s\n",
                    oneLine(entry.acct, LineBreaks::kEscaped).c_str(), name.c_str());
                return -2;
            }
            total += entry.amount;
        }
        if (total > INT32_MAX) {
            zb_out_printf("XML parsing error: total amount too large for profile %s\n",
                          name.c_str());
            return -2;
        }
        // Reached only by a profile that passed every rule; after a failure this profile and the
        // later ones keep a total of 0.
        profile.totalQuantity = static_cast<int32_t>(total);
    }
    return 0;
}

}  // namespace

int32_t parseXML(const char* xml, FAProfile** profiles, int32_t* nrProfiles) {
    ZB_ASSERT(xml != nullptr && profiles != nullptr && nrProfiles != nullptr);
    ZB_ASSERT(*profiles == nullptr && *nrProfiles == 0);

    Reader r;
    r.parser = XML_ParserCreate(nullptr);
    ZB_ASSERT_MSG(r.parser != nullptr, "XML_ParserCreate failed");
    r.profiles = profiles;
    r.nrProfiles = nrProfiles;
    // The handlers receive the address of this local, so it has to stay in place until the last
    // XML_Parse call returns.
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(r.parser, onText);

    // The text goes in as one piece that is not yet the end, so that a document that merely
    // stops early is told apart, at the final call, from one that is broken inside.
    size_t length = strlen(xml);
    const char* cursor = xml;
    while (length > 0) {
        // XML_Parse takes its length as an int, so a longer text goes in as several pieces; the
        // parser carries its state from one to the next.
        int piece = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        if (XML_Parse(r.parser, cursor, piece, XML_FALSE) == XML_STATUS_ERROR) {
            if (r.ruleBroken) {
                XML_ParserFree(r.parser);
                return -2;
            }
            // The position is read from the parser, so this has to happen before XML_ParserFree.
            printlog("XML Parsing error at: %u:%llu byte offset %llu",
                     static_cast<unsigned>(XML_GetCurrentLineNumber(r.parser)),
                     static_cast<unsigned long long>(XML_GetCurrentColumnNumber(r.parser)),
                     static_cast<unsigned long long>(XML_GetCurrentByteIndex(r.parser)));
            XML_ParserFree(r.parser);
            return -1;
        }
        cursor += piece;
        length -= static_cast<size_t>(piece);
    }
    // An empty text skips the loop and fails here, because a document needs a root element.
    bool ended = XML_Parse(r.parser, "", 0, XML_TRUE) != XML_STATUS_ERROR;
    XML_ParserFree(r.parser);
    // Tested before the termination result, since a handler's stop during the final call also
    // makes that call fail and would otherwise be returned as -1.
    if (r.ruleBroken) return -2;
    if (!ended) {
        zb_out_printf("XMP Parsing error, document is not terminated properly.\n");
        return -1;
    }
    return validate(*profiles, *nrProfiles);
}

void freeProfiles(FAProfile** profiles, int32_t* nrProfiles) {
    if (*profiles != nullptr) {
        // The entry arrays go first, because the pointers to them are stored in the profile array.
        // A profile without entries holds nullptr, which free ignores.
        for (int32_t i = 0; i < *nrProfiles; i++) free((*profiles)[i].allocations);
        free(*profiles);
    }
    *profiles = nullptr;
    *nrProfiles = 0;
}

// ---------------------------------------------------------------------------------------------

std::string escapeXmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The input is read once and the output is never rescanned, so an ampersand written here
        // is not escaped again: "a<b" becomes "a&lt;b", and a literal "&lt;" becomes "&amp;lt;".
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            // An XML parser turns a raw carriage return into a line feed; the character reference
            // keeps it.
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

FAProfilesDocument::FAProfilesDocument()
    : text_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListOfAllocationProfiles>\n") {}

// Leaves the profile and its list open, so addAllocation calls may follow and endProfile has to
// close both before the next profile or finish. Nothing checks this order. Every profile is
// written with type 3.
void FAProfilesDocument::beginProfile(const std::string& name) {
    text_ += "    <AllocationProfile>\n        <name>";
    text_ += escapeXmlText(name);
    text_ +=
        "</name>\n        <type>3</type>\n"
        "        <ListOfAllocations varName=\"listOfAllocations\">\n";
}

void FAProfilesDocument::addAllocation(const std::string& acct, const std::string& amountText) {
    text_ += "            <Allocation>\n                <acct>";
    text_ += escapeXmlText(acct);
    text_ += "</acct>\n                <amount>";
    text_ += escapeXmlText(amountText);
    text_ += "</amount>\n            </Allocation>\n";
}

void FAProfilesDocument::endProfile() {
    text_ += "        </ListOfAllocations>\n    </AllocationProfile>\n";
}

std::string FAProfilesDocument::finish() {
    text_ += "</ListOfAllocationProfiles>";
    // The move hands over the buffer without a copy; a plain return of a member would copy it.
    return std::move(text_);
}

// Decodes one UTF-8 sequence per pass. The lead byte gives the length, the first bits of the code
// and the lowest code that needs this length. For E2 82 AC the length is 3 and the code grows from
// 0x2 to 0x82 to 0x20AC, which is above 0x800 and accepted. C0 80 decodes to 0, below 0x80, and is
// refused as overlong.
bool isXmlText(const std::string& text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            i++;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        uint32_t lowest = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2, code = c & 0x1f, lowest = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, code = c & 0x0f, lowest = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, code = c & 0x07, lowest = 0x10000;
        } else {
            // A continuation byte (0x80 to 0xBF) with no lead byte before it ends up here, as does
            // 0xF8 and above.
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; k++) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates, the two non-characters XML excludes, beyond Unicode.
        if (code < lowest || (code >= 0xd800 && code <= 0xdfff) || code == 0xfffe ||
            code == 0xffff || code > 0x10ffff) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string profilesDocument(const std::vector<FAProfileText>& profiles) {
    FAProfilesDocument document;
    for (const FAProfileText& profile : profiles) {
        document.beginProfile(profile.name);
        for (const auto& entry : profile.allocations) {
            document.addAllocation(entry.first, entry.second);
        }
        document.endProfile();
    }
    return document.finish();
}

std::vector<std::string> profileElements(const std::string& xml) {
    // Markup that may hold the tag's text without being an element leaves the split to chance.
    if (xml.find("<!--") != std::string::npos || xml.find("<![CDATA[") != std::string::npos) {
        return {};
    }
    const std::string open = "<AllocationProfile";
    const std::string close = "</AllocationProfile>";
    std::vector<std::string> elements;
    size_t at = 0;
    while ((at = xml.find(open, at)) != std::string::npos) {
        const size_t after = at + open.size();
        const char next = after < xml.size() ? xml[after] : '\0';
        // The character after the match decides whether the tag name really ends there.
        // "<AllocationProfiles>" is passed over, while a tag with attributes is accepted.
        if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') {
            if (next == '/') return {};  // an empty profile element has no end tag to find
            at = after;                  // another element whose name begins the same way
            continue;
        }
        const size_t end = xml.find(close, after);
        if (end == std::string::npos) return {};
        // Profiles do not nest: a second start tag before the end tag means a mis-read.
        const size_t inner = xml.find(open, after);
        // Also catches an empty element with attributes or a space before its slash: it has no end
        // tag, so the search would run on to the end tag of a later profile. Elements already
        // collected are dropped too, so the result is complete or empty.
        if (inner != std::string::npos && inner < end) return {};
        elements.push_back(xml.substr(at, end + close.size() - at));
        at = end + close.size();
    }
    return elements;
}

std::string profilesDocumentKeeping(const std::vector<std::string>& kept,
                                    const std::vector<FAProfileText>& profiles) {
    std::string document = profilesDocument(profiles);
    if (kept.empty()) return document;
    const std::string root = "<ListOfAllocationProfiles>\n";
    std::string elements;
    // Inserted as they are, because they are already XML; escaping them would turn their tags into
    // text.
    for (const std::string& element : kept) elements += "    " + element + "\n";
    // The constructor of FAProfilesDocument writes this line into every document, so the search
    // finds it, and the kept elements go in directly after the root's start tag.
    const size_t at = document.find(root);
    document.insert(at + root.size(), elements);
    return document;
}

namespace {

// Drops the same character as onText, so that written texts compare equal to what the reader
// stored.
std::string withoutSpaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

using Entries = std::vector<std::pair<std::string, int32_t>>;

Entries sortedEntries(const FAProfile& profile) {
    Entries entries;
    for (int32_t j = 0; j < profile.nrAllocations; j++) {
        entries.emplace_back(profile.allocations[j].acct, profile.allocations[j].amount);
    }
    // Sorts by account and then by amount, which makes the comparison independent of order while
    // still counting duplicates: two entries of ("A", 1) do not equal one.
    std::sort(entries.begin(), entries.end());
    return entries;
}

Entries sortedEntries(const FAProfileText& profile) {
    Entries entries;
    for (const auto& entry : profile.allocations) {
        // Uses the reader's own conversion, so "30.000000" and "30" both give 30, and any rounding
        // to single precision is the same on both sides.
        entries.emplace_back(withoutSpaces(entry.first),
                             amountFromText(withoutSpaces(entry.second)));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

bool profilesHold(const FAProfile* profiles, int32_t nrProfiles,
                  const std::vector<FAProfileText>& written) {
    for (const FAProfileText& want : written) {
        const std::string name = withoutSpaces(want.name);
        const Entries entries = sortedEntries(want);
        bool found = false;
        for (int32_t i = 0; i < nrProfiles && !found; i++) {
            // Compares name and entries but not the type. A profile with the right name and other
            // entries does not end the search, so a later one of the same name can still match.
            // With nothing written the result is true.
            found = name == profiles[i].name && entries == sortedEntries(profiles[i]);
        }
        if (!found) return false;
    }
    return true;
}
