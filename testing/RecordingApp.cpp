// RecordingApp and RecordingLogger: everything they keep sits behind a lock, since the code
// under test logs from its own threads.
#include "testing/RecordingApp.h"

#include <filesystem>
#include <system_error>

namespace lumetra::testing {

// Each message and its level are pushed under one lock, so entry i of Lines() and entry i of
// Levels() belong to the same call even when several threads log at once.
void RecordingLogger::Log(const std::wstring& text, eLogLevel level) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lines.push_back(text);
  m_levels.push_back(level);
}

// Takes no lock itself: it hands the converted text to the wide overload, which locks m_lock.
// Locking here as well would lock a non-recursive mutex twice on one thread.
void RecordingLogger::Log(const std::string& text, eLogLevel level) {
  Log(lumetra::str::ConvertA2W(text, CP_ACP), level);
}

std::vector<std::wstring> RecordingLogger::Lines() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines;
}

std::vector<RecordingLogger::eLogLevel> RecordingLogger::Levels() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_levels;
}

// Messages are joined with nothing between them, so "ab" and "c" give "abc"; a search can match
// across two messages.
std::wstring RecordingLogger::Text() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::wstring all;
  for (const std::wstring& line : m_lines) all += line;
  return all;
}

void RecordingLogger::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lines.clear();
  m_levels.clear();
}

namespace {

// Takes no lock, so callers hold m_lock. It uses find rather than operator[], so asking for an
// unknown key adds no entry.
std::wstring Find(const std::map<std::wstring, std::wstring>& map, const std::wstring& key) {
  auto it = map.find(key);
  return it == map.end() ? std::wstring() : it->second;
}

}  // namespace

void RecordingApp::SetAppDataFile(const std::wstring& key, const std::wstring& file) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_files[key] = file;
}

void RecordingApp::SetAppPath(const std::wstring& key, const std::wstring& folder) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_folders[key] = folder;
}

// Types 1 to kTypes - 1 have their own slot; zero, negative and larger values share slot 0, so the
// index stays inside the array.
RecordingLogger& RecordingApp::Logger(int type) { return m_loggers[type > 0 && type < kTypes ? type : 0]; }

int RecordingApp::CountLines(int type, const std::wstring& prefix) {
  int n = 0;
  // rfind with position 0 can match only at the start of the line, so it is a prefix test. An
  // empty prefix counts every line.
  for (const std::wstring& line : Lines(type))
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

// Slot 0, the unknown types, comes last. Each logger is locked in its own turn, so lines logged
// meanwhile may appear for one type and not for another.
std::wstring RecordingApp::AllLines() {
  std::wstring all;
  for (int type = 1; type < kTypes; ++type) all += m_loggers[type].Text();
  return all + m_loggers[0].Text();
}

std::vector<std::wstring> RecordingApp::QosEvents() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_qos;
}

std::vector<std::wstring> RecordingApp::PlayEvents() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_plays;
}

void RecordingApp::ClearEvents() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_qos.clear();
  m_plays.clear();
}

std::wstring RecordingApp::GetAppDataFile(const std::wstring& key) {
  std::lock_guard<std::mutex> guard(m_lock);
  return Find(m_files, key);
}

std::wstring RecordingApp::GetAppPath(const std::wstring& key) {
  // The folder is copied out in an inner scope so that m_lock is free again before the file system
  // is touched. An unset key gives "" and creates nothing.
  std::wstring folder;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    folder = Find(m_folders, key);
  }
  if (!folder.empty()) {
    std::error_code ignored;  // a folder that cannot be made shows up as the test's own failure
    std::filesystem::create_directories(std::filesystem::path(folder), ignored);
  }
  return folder;
}

// Reads and clears under one lock, so of two threads asking after one SetFlag(true), just one gets
// true.
bool RecordingApp::TakeFlag() {
  std::lock_guard<std::mutex> guard(m_lock);
  bool flag = m_flag;
  m_flag = false;
  return flag;
}

std::wstring RecordingApp::GetURL(const std::wstring& key) {
  std::lock_guard<std::mutex> guard(m_lock);
  return Find(m_urls, key);
}

void RecordingApp::SetFlag(bool flag) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_flag = flag;
}

bool RecordingApp::SetURL(const std::wstring& key, const std::wstring& address) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_urls[key] = address;
  return true;
}

bool RecordingApp::IsVerboseLogging() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_verbose;
}

void RecordingApp::SetVerboseLogging(bool verbose) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_verbose = verbose;
}

// The stream is given a pointer to a logger inside this object, so the app must outlive the
// streams it hands out.
lumetra::logger::CLogStream RecordingApp::GetLogStream(int type) { return lumetra::logger::CLogStream(&Logger(type)); }

void RecordingApp::Log(const std::wstring& text, int type) {
  Logger(type).Log(text, lumetra::logger::CLogger::LOG_INFO);
}

void RecordingApp::AddPlayEvent(const std::wstring& eventXml) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_plays.push_back(eventXml);
}

void RecordingApp::AddQosEvent(const std::wstring& eventXml) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_qos.push_back(eventXml);
}

}  // namespace lumetra::testing
