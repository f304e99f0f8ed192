#include "tray_report_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records.h"
#include "text_output.h"

namespace modkeeper_cli {

namespace {

constexpr const char* kCsvHeader =
    "module identifier,module address,old version,new version,result,packets,seconds,image sha256\n";

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

TrayReportFile::TrayReportFile(const std::string& path, Format format, std::string imageSha256)
    : path_(path),
      format_(format),
      imageSha256_(std::move(imageSha256)),
      file_(std::fopen(path.c_str(), "we")) {
    if (!file_) {
        error_ = "cannot write the report " + path_ + ": " + std::strerror(errno);
    } else if (format_ == Format::Csv) {
        write(kCsvHeader);
    }
}

bool TrayReportFile::add(const TrayReportLine& line) {
    if (format_ == Format::JsonLines) {
        JsonLine json;
        json.field("id", line.id).field("address", line.address).field("old_version", line.oldVersion);
        json.field("version", line.newVersion).field("result", line.result);
        json.number("packets", line.packetsSent).number("of", line.packetsTotal);
        json.decimal("seconds", line.seconds).field("sha256", imageSha256_);
        return write(json.text() + "\n");
    }
    const std::string packets =
        line.packetsTotal > 0 ? std::to_string(line.packetsSent) + "/" + std::to_string(line.packetsTotal)
                              : "";
    std::string text;
    for (const std::string& field : {line.id, line.address, line.oldVersion, line.newVersion, line.result,
                                     packets, secondsText(line.seconds), imageSha256_}) {
        if (!text.empty()) text += ',';
        text += upgrade::csvField(field);
    }
    return write(text + "\n");
}

bool TrayReportFile::write(const std::string& text) {
    if (!file_) return false;
    FILE* f = file_.get();
    if (std::fputs(text.c_str(), f) >= 0 && std::fflush(f) == 0 && fdatasync(fileno(f)) == 0) return true;
    error_ = "cannot write the report " + path_ + ": " + std::strerror(errno);
    return false;
}

}  // namespace modkeeper_cli
