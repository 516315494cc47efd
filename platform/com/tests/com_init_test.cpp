// Tests of the per-thread COM and OLE initialisation results and counts.
#include <win/com.h>
#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

#include <thread>

// Drives the COM and OLE initialisation calls and compares each result with the counts and
// apartment the test hooks report. The state belongs to the thread, and the tests here share one,
// so each test must end with both counts back at zero or the next one starts wrong. An OLE
// initialisation also counts as a COM one, while a refused call changes neither count.
TEST(ComInit, ResultsPerThread) {
  struct Step {
    const char* label;
    enum { Co, CoEx, CoUn, Ole, OleUn } call;
    DWORD model;
    HRESULT expected;  // for the initialising calls
    int comCount, oleCount;
  };
  // The rows are one sequence, not separate cases: each starts from the counts the row before
  // left. OLE on top of two COM initialisations gives 3 and 1, and ending OLE twice returns to 2
  // and 0.
  const Step steps[] = {
      {"first CoInitialize", Step::Co, 0, S_OK, 1, 0},
      {"again, same apartment", Step::CoEx, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE, 2, 0},
      {"other apartment", Step::CoEx, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, 2, 0},
      {"OLE on top of COM", Step::Ole, 0, S_OK, 3, 1},
      {"OLE again", Step::Ole, 0, S_FALSE, 4, 2},
      {"end OLE", Step::OleUn, 0, S_OK, 3, 1},
      {"end OLE", Step::OleUn, 0, S_OK, 2, 0},
      {"end OLE without OLE does nothing", Step::OleUn, 0, S_OK, 2, 0},
      {"end COM", Step::CoUn, 0, S_OK, 1, 0},
      {"end COM", Step::CoUn, 0, S_OK, 0, 0},
      {"end COM without COM does nothing", Step::CoUn, 0, S_OK, 0, 0},
      {"multithreaded after all ended", Step::CoEx, COINIT_MULTITHREADED, S_OK, 1, 0},
      {"OLE needs the single-threaded apartment", Step::Ole, 0, RPC_E_CHANGED_MODE, 1, 0},
      {"apartment-threaded in the multithreaded apartment", Step::Co, 0, RPC_E_CHANGED_MODE, 1, 0},
      {"end COM", Step::CoUn, 0, S_OK, 0, 0},
  };
  for (const Step& step : steps) {
    // The ending calls return nothing, so hr keeps this S_OK and their rows expect S_OK.
    HRESULT hr = S_OK;
    switch (step.call) {
      case Step::Co:
        hr = CoInitialize(nullptr);
        break;
      case Step::CoEx:
        hr = CoInitializeEx(nullptr, step.model);
        break;
      case Step::CoUn:
        CoUninitialize();
        break;
      case Step::Ole:
        hr = OleInitialize(nullptr);
        break;
      case Step::OleUn:
        OleUninitialize();
        break;
    }
    EXPECT_EQ(hr, step.expected) << step.label;
    EXPECT_EQ(LumetraComInitCount(), step.comCount) << step.label;
    EXPECT_EQ(LumetraOleInitCount(), step.oleCount) << step.label;
  }
}

TEST(ComInit, ThreadsAreIndependent) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  HRESULT other = E_FAIL;
  // Starts at a value no count has, so the 0 expected later must have been read on the new thread.
  int otherCountBefore = -1;
  std::thread t([&] {
    otherCountBefore = LumetraComInitCount();
    other = CoInitialize(nullptr);
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(otherCountBefore, 0);
  EXPECT_EQ(other, S_OK) << "another thread chooses its own apartment";
  EXPECT_EQ(LumetraComApartment(), static_cast<DWORD>(COINIT_MULTITHREADED));
  CoUninitialize();
}

// Both calls must fail before counting, so there is nothing to uninitialise here.
TEST(ComInit, ReservedPointerIsRejected) {
  int reserved = 0;
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(OleInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(LumetraComInitCount(), 0);
  EXPECT_EQ(LumetraOleInitCount(), 0);
}
