// What a request list asks for: each line looked up in the sysop's file areas, checked against
// the limits, and the batch of files to send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace doorhost {

struct FileArea {
    std::string name;  // as a request names it in "[name]"
    std::filesystem::path directory;
    std::string description;
};

struct RequestLimits {
    std::size_t maxFiles = 20;
    std::uint64_t maxBytes = 50'000'000;
    std::size_t maxMatchesPerLine = 25;
};

enum class LineStatus {
    Found,             // files were added to the batch
    NotFound,          // nothing of that name in the area(s)
    Refused,           // the line names something that is never sent; `note` says why
    OverLimit,         // found, but the batch is full; `note` says which limit
    AlreadyRequested,  // every file it names is in the batch already
    AreaSelected,      // "[name]": the lines after it look in that area
    UnknownArea,       // "[name]" of an area the system does not have
};

struct RequestedFile {
    std::filesystem::path path;
    std::string area;
    std::string name;
    std::uint64_t size = 0;
};

struct RequestLine {
    std::string text;  // the line without its line end
    LineStatus status = LineStatus::NotFound;
    std::string note;
    std::vector<RequestedFile> files;  // what this line added to the batch
};

struct RequestPlan {
    std::vector<RequestLine> lines;  // one per line that was not empty
    std::vector<RequestedFile> batch;
    std::uint64_t bytes = 0;
};

// Looks up every line of a request list. A name is only ever compared with the names an area's
// directory holds; it is never joined into a path.
RequestPlan PlanRequest(std::string_view list, std::span<const FileArea> areas,
                        const RequestLimits& limits);

// "1 file", "3 files".
std::string FileCount(std::size_t n);
// "1.2 MB", "12.0 KB", "512 bytes".
std::string FormatSize(std::uint64_t bytes);

}  // namespace doorhost
