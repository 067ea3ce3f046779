#pragma once
// The live figures as a metrics file in the Prometheus text format, for a
// collector that reads every "*.prom" file of a folder (node_exporter's
// textfile collector). Each write goes to a temporary file in the same folder,
// whose name does not end in ".prom", and then replaces the file by a rename:
// a reader finds the old file or the new one, never a part of one.
// Thread affinity: one thread at a time (the reporter thread while it runs,
// the main thread once it has stopped).

#include "CLiveFigures.h"

#include <string>

class CMetricsFile {
public:
    /// Every metric name begins with this.
    static constexpr const char* kPrefix = "dadudazav_";
    /// Mode of the file, whatever the umask: the collector runs as another user.
    static constexpr unsigned kFileMode = 0644;

    explicit CMetricsFile(std::string path);

    CMetricsFile(const CMetricsFile&) = delete;
    CMetricsFile& operator=(const CMetricsFile&) = delete;

    /// Writes the reading; false when a step failed (`error` says which and
    /// why), and then the file keeps its last complete content.
    [[nodiscard]] bool Write(const CLiveFigures::SReading& reading, std::string& error) const;

    const std::string& Path() const { return m_path; }
    /// "." + the file's name + ".tmp", in the same folder.
    const std::string& TemporaryPath() const { return m_temporaryPath; }

    /// The exposition text of a reading.
    static std::string Text(const CLiveFigures::SReading& reading);
    /// Bytes as a label value between double quotes: backslash, double quote
    /// and line feed escaped, every byte that is not part of valid UTF-8
    /// replaced by U+FFFD (a path may hold bytes from the network).
    static std::string LabelValue(const std::string& bytes);

private:
    const std::string m_path;
    const std::string m_temporaryPath;
};
