// What a sysop writes about the files of an area: a FILES.BBS (a name, blanks, the
// description; lines that begin with blanks, "|" or "+" go on with the one before; a line that
// begins with "-" or is empty is a comment) or a DESCRIPT.ION (a name, quoted when it holds
// blanks, then the description). The text stays CP437, as the sysop's tools wrote it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/request/archive_description.h"
#include "host/request/file_area.h"

namespace doorhost {

enum class DescriptionFormat { FilesBbs, DescriptIon };

// The longest description kept, in characters, as an archive's own; the rest is cut. Far more
// than a FILE_ID.DIZ's ten lines of 45: room for any description a sysop's tools write, while
// a file that is no description (a megabyte on one line) costs the screens and the lists
// nothing.
constexpr std::size_t MaxDescription = MaxArchiveDescription;

// The descriptions cut to MaxDescription in one file.
struct CutDescriptions {
    std::size_t count = 0;
    std::size_t firstLine = 0;  // where the first of them begins, from 1
};

class FileDescriptions {
  public:
    // The description of `name`, case ignored; null when the file does not list it.
    const std::string* find(std::string_view name) const;
    std::size_t size() const { return byName_.size(); }
    // Every description, by its name folded to lower case.
    const std::unordered_map<std::string, std::string>& byFoldedName() const { return byName_; }
    // A name listed twice keeps its first description.
    void add(std::string_view name, std::string description);
    const CutDescriptions& cut() const { return cut_; }
    void noteCut(std::size_t line);

  private:
    std::unordered_map<std::string, std::string> byName_;  // folded name
    CutDescriptions cut_;
};

FileDescriptions ParseDescriptions(std::string_view text, DescriptionFormat format);

// The one warning for the descriptions that `fileName` had cut: "FILES.BBS:12: a description
// of more than 4000 characters is cut there", and how many more there were.
std::string CutWarning(std::string_view fileName, const CutDescriptions& cut);

// The format a descriptions file's name says: DESCRIPT.ION, else FILES.BBS's.
DescriptionFormat FormatOfDescriptions(std::string_view fileName);

// Of `names` (a directory's), the one that holds the area's descriptions: `wanted` when set,
// else FILES.BBS, else DESCRIPT.ION, case ignored. Empty when there is none.
std::string FindDescriptionsFile(const std::vector<std::string>& names, std::string_view wanted);

struct DescriptionsFile {
    DescriptionSource source;
    std::string name;  // as the directory has it
};

// Of `names` (the directory's), the descriptions files `area` reads, in the order of its
// sources. Its `descriptions` file stands for FILES.BBS or DESCRIPT.ION, as its format is.
std::vector<DescriptionsFile> FindDescriptionsFiles(const std::vector<std::string>& names,
                                                    const FileArea& area);

// The descriptions file `name` in `dir`; none when it cannot be read, with `why` set.
std::optional<FileDescriptions> ReadDescriptions(const std::filesystem::path& dir,
                                                 const std::string& name, std::string& why);

// A description for one row of a screen or a list: control characters blanked, runs of
// blanks one blank.
std::string PrintableDescription(std::string_view description);

}  // namespace doorhost
