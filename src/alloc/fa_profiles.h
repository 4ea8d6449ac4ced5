// The advisor's allocation profiles as the broker exchanges them: one XML document holding every
// profile. parseXML reads the document the broker sends; FAProfilesDocument builds the one that
// replaces the whole set at the broker. Pure helpers: no session, no broker connection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FAAllocation {
    char acct[12];  // beneficiary account code: 11 characters and the terminator
    int32_t amount;
    // The amount as the document states it (a percentage profile may say 60.5), for splitting
    // fills in proportion; 0 when it is not a finite number.
    double exactAmount;
};

struct FAProfile {
    char name[32];  // 31 characters and the terminator
    int32_t type;
    int32_t nrAllocations;
    int32_t totalQuantity;  // sum of the amounts, set by the validation pass
    FAAllocation* allocations;
};

// Longest texts the records hold.
const size_t kProfileNameLengthMax = sizeof(FAProfile::name) - 1;
const size_t kAllocationAcctLengthMax = sizeof(FAAllocation::acct) - 1;

// Reads the NUL-terminated document into a new heap array of profiles, in document order.
// REQUIRES: *profiles is nullptr and *nrProfiles is 0.
// Returns 0 on success, -1 when the document is not well-formed XML (or ends early), -2 when the
// profiles break a rule (no name, unknown type, entry without account, negative amount, a text
// longer than its field, an element out of place). Spaces are dropped from every text value.
// Whatever was built is left in *profiles on every result; release it with freeProfiles.
int32_t parseXML(const char* xml, FAProfile** profiles, int32_t* nrProfiles);

// Releases the array and every profile's entries; leaves nullptr and 0 behind.
void freeProfiles(FAProfile** profiles, int32_t* nrProfiles);

// Builds the replacement document line by line. Names and account codes are written as escaped
// XML text, so no code can change the document's structure; parseXML decodes them back.
class FAProfilesDocument {
  public:
    FAProfilesDocument();

    void beginProfile(const std::string& name);
    // amountText: a plain integer ("30") or a six-decimal number ("30.000000").
    void addAllocation(const std::string& acct, const std::string& amountText);
    void endProfile();
    // Closes the root element and returns the whole text; the builder is spent afterwards.
    std::string finish();

  private:
    std::string text_;
};

// One profile as the program writes it: its name and its (account code, amount text) entries.
struct FAProfileText {
    std::string name;
    std::vector<std::pair<std::string, std::string>> allocations;
};

// The replacement document holding these profiles, in order.
std::string profilesDocument(const std::vector<FAProfileText>& profiles);

// True when the profiles read from the broker hold every written one with the same entries, as
// the reader reads them back (spaces dropped, amounts cut to whole shares); the broker may hold
// more profiles and list entries in another order.
bool profilesHold(const FAProfile* profiles, int32_t nrProfiles,
                  const std::vector<FAProfileText>& written);

// The text of each AllocationProfile element of a document that parseXML has read, in document
// order, from its start tag to its end tag, exactly as the document holds it. Empty when the
// elements cannot be told apart by their tags alone (a comment, CDATA section or processing
// instruction that names one, or an element that does not close), so that a caller never writes
// back part of a profile.
std::vector<std::string> profileElements(const std::string& xml);

// The replacement document: first `kept` (elements as profileElements gives them), then the
// written profiles, in order.
std::string profilesDocumentKeeping(const std::vector<std::string>& kept,
                                    const std::vector<FAProfileText>& profiles);

// True when the text is well-formed UTF-8 holding only characters XML 1.0 allows: no control
// characters but tab, line feed and carriage return, no U+FFFE or U+FFFF, no surrogates. Text
// that is not cannot go into a profile document, escaped or not.
bool isXmlText(const std::string& text);

// XML text escaping of & < > " ' and of tab, line feed and carriage return (as character
// references, so that a value keeps them when read back).
std::string escapeXmlText(const std::string& text);
