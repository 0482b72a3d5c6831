/*
 * Answers a request for a batch link with its one file, whole or in part, or with several files as
 * one ZIP. serve() looks the link up by its token, checks that each file is still offered and
 * unchanged, claims a use where one is due, and hands back a response with a body that is read
 * later. The bodies carry a callback that books the bytes sent, so they hold all they need after
 * serve() has returned. A refusal is a plain response without such a body.
 */
#include "host/web/link_download.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "host/base/clock.h"
#include "host/base/text_case.h"
#include "host/ledger/batch_links.h"
#include "host/web/byte_range.h"
#include "host/web/zip_stream.h"

namespace doorhost {
namespace fs = std::filesystem;
namespace {

WebResponse NotFound() {
    return PlainResponse(404, "Not found.\n");
}

// Where a link's file may be: inside the area it was found in, or a magic name's own file.
bool Offered(const LinkedFile& file, const std::vector<FileArea>& areas,
             const std::vector<MagicName>& magic) {
    std::error_code ec;
    // Resolves symbolic links and "..", so the comparisons below are between real places, not
    // spellings. A file that is gone fails here.
    fs::path real = fs::canonical(file.path, ec);
    if (ec)
        return false;
    // No area means the file was found by a magic name, and it must then be exactly the file one
    // of those names leads to now.
    if (file.area.empty()) {
        for (const MagicName& m : magic)
            if (!m.path.empty() && fs::canonical(m.path, ec) == real && !ec)
                return true;
        return false;
    }
    for (const FileArea& area : areas) {
        // Area names match without regard to case, and the first match decides.
        if (::strcasecmp(area.name.c_str(), file.area.c_str()) != 0)
            continue;
        fs::path root = fs::canonical(area.dir, ec);
        if (ec)
            return false;
        // Compared by path parts, not as text: from /files/a, /files/a/x.zip is "x.zip", while
        // /files/ab/x.zip is "../ab/x.zip" and is turned down. "." would be the area's directory
        // itself.
        fs::path inside = real.lexically_relative(root);
        return !inside.empty() && *inside.begin() != ".." && inside != ".";
    }
    return false;
}

// A name for a header's quoted string: ASCII without quotes or controls.
std::string HeaderName(const std::string& name) {
    std::string out;
    // Works on bytes, so a letter of two UTF-8 bytes becomes two underscores. A quote or backslash
    // let through would end or bend the quoted string.
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') ? '_' : c;
    }
    return out;
}

std::string PercentEncoded(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        // Unsigned, because a negative char shifted right would index before the digits. The bytes
        // C3 A9 come out as %C3%A9.
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            std::strchr("-._~", c) != nullptr) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// Gives the name twice: a plain one for old clients, and filename*, which those that know it
// prefer and which keeps letters outside ASCII.
std::string Attachment(const std::string& name) {
    return "attachment; filename=\"" + HeaderName(name) + "\"; filename*=UTF-8''" +
           PercentEncoded(name);
}

// An area's name has to be a single folder in the ZIP, so "Games/New" becomes "Games_New" instead
// of two levels.
std::string ZipFolder(const std::string& area) {
    std::string out;
    for (char c : area) out += (c == '/' || c == '\\' || c == ':') ? '_' : c;
    return out;
}

// Sends one span of an open file. It owns the descriptor from construction on and closes it when
// destroyed.
class FileBody final : public BodySource {
  public:
    FileBody(int fd, ByteRange range, std::function<void(std::uint64_t, bool)> done)
        : fd_(fd), range_(range), done_(std::move(done)) {}
    ~FileBody() override { ::close(fd_); }
    std::uint64_t size() const override { return range_.length; }
    ssize_t read(char* buffer, std::size_t max) override {
        // at_ counts from the start of the range, not of the file, and never passes length, so the
        // subtraction cannot wrap.
        std::uint64_t left = range_.length - at_;
        if (left == 0)
            return 0;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, max));
        ssize_t n;
        do {
            // Reads at an explicit offset, so the descriptor's own position plays no part. A short
            // read is fine: at_ moves by what came and the next call goes on from there.
            n = ::pread(fd_, buffer, want, static_cast<off_t>(range_.first + at_));
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return -1;  // shorter than it was: the connection is cut, not padded
        at_ += static_cast<std::uint64_t>(n);
        return n;
    }
    void finished(std::uint64_t bytes, bool whole) override { done_(bytes, whole); }

  private:
    int fd_;
    ByteRange range_;
    std::uint64_t at_ = 0;
    std::function<void(std::uint64_t, bool)> done_;
};

// Passes a ZIP stream through as a body. The reason for a failed read is logged here because the
// return value can carry only the failure.
class ZipBody final : public BodySource {
  public:
    ZipBody(std::unique_ptr<ZipStream> zip, std::function<void(std::uint64_t, bool)> done,
            WebLog log)
        : zip_(std::move(zip)), done_(std::move(done)), log_(std::move(log)) {}
    std::uint64_t size() const override { return zip_->size(); }
    ssize_t read(char* buffer, std::size_t max) override {
        std::string why;
        ssize_t n = zip_->read(buffer, max, why);
        if (n < 0)
            log_("web: a batch link's ZIP was cut: " + why);
        return n;
    }
    void finished(std::uint64_t bytes, bool whole) override { done_(bytes, whole); }

  private:
    std::unique_ptr<ZipStream> zip_;
    std::function<void(std::uint64_t, bool)> done_;
    WebLog log_;
};

}  // namespace

WebResponse LinkDownloads::serve(const WebRequest& request, std::string_view token) const {
    // One time serves both the lookup and the later claim, so the two cannot disagree about the
    // moment of the request.
    std::time_t now = clock ? clock() : WallNow();
    std::optional<BatchLink> link =
        ledger.with([&](Database& db) { return FindLink(db, token, now); });
    if (!link || link->files.empty())
        return NotFound();

    std::vector<OutgoingFile> files;
    std::vector<std::time_t> times;
    // One file that fails refuses the whole batch. This runs before any use is claimed, so such a
    // request costs none.
    for (const LinkedFile& f : link->files) {
        std::string why;
        std::optional<OutgoingFile> file;
        if (Offered(f, areas, magic))
            file = IdentifyOutgoing(f.path, f.name, why);
        struct stat st {};
        // The empty result is tested first because the other two conditions read through it. The
        // stat is for the modification time, needed below for the ETag and the ZIP entries.
        if (!file || file->size != f.bytes || ::stat(file->real.c_str(), &st) != 0) {
            log("web: link " + std::to_string(link->id) + ": " + f.name +
                " is no longer the file it was made of");
            return PlainResponse(410, "This batch is no longer here as it was offered.\n");
        }
        file->area = f.area;
        files.push_back(std::move(*file));
        times.push_back(st.st_mtime);
    }

    std::int64_t id = link->id;
    SharedLedger& shared = ledger;
    WebLog tell = log;
    std::string address = request.address;
    // Copied into the body and called after serve() has returned, so it holds copies of the id,
    // address and log. The ledger is held by reference and must outlive each body.
    auto done = [&shared, tell, id, address](std::uint64_t bytes, bool whole) {
        shared.with([&](Database& db) { AddLinkBytes(db, id, bytes); });
        tell("web: link " + std::to_string(id) + ": " + std::to_string(bytes) + " bytes to " +
             address + (whole ? "" : " (cut off)"));
    };
    bool get = request.method == "GET";
    // Only a GET spends a use; any other method passes without touching the ledger.
    auto claim = [&] {
        return !get || ledger.with([&](Database& db) { return ClaimLinkUse(db, id, now); });
    };
    WebResponse response;
    response.headers.emplace_back("Cache-Control", "private, no-store");

    if (files.size() == 1) {
        const OutgoingFile& file = files.front();
        // Changes when the file is replaced, resized or rewritten: inode 42 with 3100 bytes and
        // time 5000 gives "42-3100-5000".
        std::string etag = "\"" + std::to_string(file.inode) + "-" + std::to_string(file.size) +
                           "-" + std::to_string(times.front()) + "\"";
        RangeAsked asked;
        std::string ifRange = request.header("If-Range");
        // A resume holds only for the same file. If If-Range names another tag, the Range is
        // ignored and the file is sent whole, so old and new halves are not joined.
        if (ifRange.empty() || ifRange == etag)
            asked = ParseRange(request.header("Range"), file.size);
        if (asked.kind == RangeAsked::Unsatisfiable) {
            response = PlainResponse(416, "That range is not in the file.\n");
            // Tells the client the real size, so it can ask again within it.
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
            return response;
        }
        ByteRange range = asked.kind == RangeAsked::Part ? asked.range : ByteRange{0, file.size};
        // A start at byte 0 is a new download and takes a use, even for a part such as
        // "bytes=0-99". A later start takes none but is bounded by bytes: with 3 uses of a
        // 1000-byte file, it is refused once bytesServed is 3000.
        if (range.first == 0) {
            if (!claim())
                return NotFound();
        } else if (link->used == 0 ||
                   link->bytesServed >= static_cast<std::uint64_t>(link->uses) * file.size) {
            // A resume needs a download begun, and bytes left of the uses' worth.
            return NotFound();
        }
        std::string why;
        int fd = OpenOutgoing(file, why);
        if (fd < 0) {
            log("web: link " + std::to_string(id) + ": " + why);
            return PlainResponse(410, "This batch is no longer here as it was offered.\n");
        }
        // The body takes over the descriptor here; nothing below may close it.
        response.stream = std::make_unique<FileBody>(fd, range, done);
        response.status = asked.kind == RangeAsked::Part ? 206 : 200;
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        response.headers.emplace_back("Content-Disposition", Attachment(file.name));
        response.headers.emplace_back("Accept-Ranges", "bytes");
        response.headers.emplace_back("ETag", etag);
        // The last position is inclusive, hence the -1: first 100 and length 900 of 1000 give
        // "bytes 100-999/1000".
        if (asked.kind == RangeAsked::Part)
            response.headers.emplace_back("Content-Range",
                                          "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.first + range.length - 1) + "/" +
                                              std::to_string(file.size));
        return response;
    }

    // Two areas may each hold a file of one name: the second goes into its area's folder.
    std::vector<ZipEntry> entries;
    // Kept in lower case, since README.TXT and readme.txt would overwrite each other when unpacked
    // on a system that ignores case.
    std::set<std::string> names;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string name = files[i].name;
        // insert() reports whether the name was new. The first file keeps its bare name; a later
        // one goes into a folder, "more" if it came from a magic name and has no area.
        if (!names.insert(Lowered(name)).second)
            name = ZipFolder(files[i].area.empty() ? "more" : files[i].area) + "/" + name;
        entries.push_back({name, files[i], times[i]});
    }
    std::string why;
    std::unique_ptr<ZipStream> zip = ZipStream::Make(std::move(entries), why);
    if (zip == nullptr) {
        log("web: link " + std::to_string(id) + ": no ZIP: " + why);
        return PlainResponse(410, "This batch cannot be served as one ZIP.\n");
    }
    // Claimed only once the ZIP could be made, so a batch that cannot be packed costs no use.
    if (!claim())
        return NotFound();
    response.stream = std::make_unique<ZipBody>(std::move(zip), done, log);
    response.headers.emplace_back("Content-Type", "application/zip");
    response.headers.emplace_back("Content-Disposition", Attachment("filereq-batch.zip"));
    // The Range header is not read for a ZIP, so a client is told not to try a resume; a broken
    // download starts over and takes another use.
    response.headers.emplace_back("Accept-Ranges", "none");
    return response;
}

}  // namespace doorhost
