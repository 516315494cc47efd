// The stand-in radio service: the fake radio service dressed for a person to try the program
// against on this machine. Its web player page (run by the program's embedded browser) signs in
// with any name and password and hands the account to the program through the page bridge,
// lists the stations and picks one, and signs out; its stations play real AAC tracks of the
// three kinds the decoder handles (LC, HE-AAC and HE-AAC v2), read from the folder the build
// makes them in; it keeps the ratings and saved tracks it is sent, and says what happened.
#pragma once

#include "testing/FakeRadioService.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {

// A track of the stand-in's stations: the stream "<label>.aac" of the track folder, with
// FFmpeg's decode of it beside it ("<label>.ffmpeg.f32", 32-bit float stereo at 44.1 kHz).
struct StandInTrack {
  const char* label;
  const char* kind;  // what a person reads as the artist
  const char* title;
  int trackId;
};

struct StandInStation {
  const char* id;
  const char* name;
  std::vector<size_t> tracks;  // indices into StandInService::Tracks(), played in turn
};

// A place on the service page, in the page's own pixels.
struct PageBox {
  int x, y, width, height;
  int CentreX() const { return x + width / 2; }
  int CentreY() const { return y + height / 2; }
};

// A rating as the service received it.
struct StandInRating {
  std::string kind;  // "track" or "artist"
  int id = 0;        // the track's or the artist's id
  int rating = 0;
  std::string title, artist, station;
};

class StandInService {
public:
  // The folder the build makes the tracks in (beside the programs' folder).
  static std::string DefaultTrackFolder();
  // Reads the tracks (std::runtime_error naming the file that is missing) and starts listening
  // on 127.0.0.1.
  explicit StandInService(const std::string& trackFolder);
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  FakeRadioService& Fake() { return m_fake; }
  // "127.0.0.1:<port>", the host of every address the program is to use.
  std::string Host() const { return m_fake.Host(); }
  std::string PageUrl() const;

  static const std::vector<StandInTrack>& Tracks();
  static const std::vector<StandInStation>& Stations();
  // The track whose stream an address of the stand-in names, or null.
  static const StandInTrack* TrackOfAddress(const std::string& address);

  // The page's controls, and the colours a test finds them by.
  static constexpr PageBox kUserField{8, 30, 110, 24};
  static constexpr PageBox kPasswordField{128, 30, 110, 24};
  static constexpr PageBox kSignInButton{248, 30, 120, 24};
  static constexpr PageBox kSignOutButton{268, 62, 100, 24};
  static PageBox StationButton(size_t index);
  static constexpr unsigned kPageColour = 0x18324a;
  static constexpr unsigned kFieldColour = 0xffffff;
  static constexpr unsigned kFocusColour = 0xfff0a0;  // a field that has the keyboard
  static constexpr unsigned kSignInColour = 0xe0a020;
  static constexpr unsigned kStationColour = 0x2f8f6e;
  static constexpr unsigned kSignOutColour = 0xc04848;

  // What the service was told, in order: the names signed in with, the ratings, the ids of the
  // tracks saved (and not deleted since); the streams served, by label.
  std::vector<std::string> SignIns() const;
  std::vector<StandInRating> Ratings() const;
  std::vector<int> SavedTracks() const;
  std::vector<std::string> StreamsServed() const;

  // Called with a line for a person on each sign-in, station session, rating and saved or
  // deleted track; on the server's threads.
  void OnNews(std::function<void(const std::string&)> listener);

private:
  void Serve();
  HttpReply SignIn(const FakeRadioRequest& request);
  HttpReply NextTrack(const FakeRadioRequest& request);
  HttpReply Stream(const FakeRadioRequest& request);
  HttpReply Rate(const FakeRadioRequest& request);
  HttpReply RatingsList();
  HttpReply Save(const FakeRadioRequest& request, bool keep);
  HttpReply SavedLibrary();
  HttpReply SavedTrackAddress(const FakeRadioRequest& request);
  std::string StreamUrl(const StandInTrack& track, int play, const std::string& format) const;
  std::string Page() const;
  void Tell(const std::string& line);

  FakeRadioService m_fake;
  std::map<std::string, std::string> m_streams;  // label -> bytes
  std::string m_cover;                           // a JPEG for every album, or empty
  mutable std::mutex m_lock;                     // guards what follows; the server's threads answer
  std::vector<std::string> m_signIns;
  std::vector<StandInRating> m_ratings;
  std::vector<int> m_saved;
  std::vector<std::string> m_served;
  std::map<std::string, size_t> m_positions;  // station id -> tracks begun
  std::string m_presets;                      // the portable player's stations as last sent
  int m_plays = 0;
  std::function<void(const std::string&)> m_news;
};

}  // namespace lumetra::testing
