// Menu lists fed by the application: a supplier answers a list name with a menu feeder. Two
// feeders exist (the player's visualisation effects and the saved playlists); the supplier
// hands out neither, so a skin's feeder-driven menu list stays empty.
#pragma once

#include <string>
#include <vector>

namespace lumetra {
class IJukebox;
}

namespace GuiLib {

class IMenuListControlFeeder {
public:
  virtual ~IMenuListControlFeeder() {}
  virtual int GetNumItems() = 0;
  virtual bool GetItems(int first, int count, std::vector<std::wstring>& items) = 0;
  virtual bool ItemSelected(int index) = 0;
};

class IFeederSupplier {
public:
  virtual ~IFeederSupplier() {}
  // Not owned by the caller; null: no feeder.
  virtual IMenuListControlFeeder* GetFeeder(const std::wstring& name) = 0;
};

}  // namespace GuiLib

namespace lumetra {

class CFeederVisualizer : public GuiLib::IMenuListControlFeeder {
public:
  int GetNumItems() override;
  bool GetItems(int first, int count, std::vector<std::wstring>& items) override;
  bool ItemSelected(int index) override;
  virtual void SetJukebox(IJukebox* jukebox) { m_jukebox = jukebox; }

private:
  IJukebox* m_jukebox = nullptr;
};

class CFeederPlaylists : public GuiLib::IMenuListControlFeeder {
public:
  int GetNumItems() override;
  bool GetItems(int first, int count, std::vector<std::wstring>& items) override;
  bool ItemSelected(int index) override;
  virtual void SetJukebox(IJukebox* jukebox) { m_jukebox = jukebox; }

private:
  std::vector<std::wstring> m_names;
  IJukebox* m_jukebox = nullptr;
};

class CFeederSupplier : public GuiLib::IFeederSupplier {
public:
  GuiLib::IMenuListControlFeeder* GetFeeder(const std::wstring&) override { return nullptr; }
  virtual void SetJukebox(IJukebox* jukebox) {
    m_visualizer.SetJukebox(jukebox);
    m_playlists.SetJukebox(jukebox);
  }
  CFeederVisualizer& Visualizer() { return m_visualizer; }
  CFeederPlaylists& Playlists() { return m_playlists; }

private:
  CFeederVisualizer m_visualizer;
  CFeederPlaylists m_playlists;
};

}  // namespace lumetra
