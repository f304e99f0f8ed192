#pragma once
// The report of one tray (--report FILE): a file made anew for each run, one line per module
// written as soon as the module's part is over and synced, so a run cut short (Ctrl+C, a power
// cut) leaves the lines of every module that ended. CSV with a header line, or JSON lines.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace modkeeper_cli {

struct TrayReportLine {
    std::string id;
    std::string address;     // dotted; empty when the module did not answer the search
    std::string oldVersion;  // what the module answered before, when it was asked
    std::string newVersion;  // the version it answered after its upgrade
    std::string result;      // "done", "failed", "skipped", ...
    std::uint32_t packetsSent = 0;
    std::uint32_t packetsTotal = 0;
    double seconds = 0;
};

class TrayReportFile {
public:
    enum class Format { Csv, JsonLines };

    // Makes the file (emptying one that is there); imageSha256 goes into every line.
    TrayReportFile(const std::string& path, Format format, std::string imageSha256);
    // Empty when the file was made and every line written; otherwise what went wrong.
    const std::string& error() const { return error_; }

    // False when the line could not be written.
    bool add(const TrayReportLine& line);

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    bool write(const std::string& text);

    std::string path_;
    Format format_;
    std::string imageSha256_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::string error_;
};

}  // namespace modkeeper_cli
