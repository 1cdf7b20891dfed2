/*
 * Runs sessions on a real ONNX Runtime library, mostly through a Shim, a table that counts what is
 * created and released and can make a chosen call fail. The first test works on the process-wide
 * state and needs a process in which nothing has been loaded. The fixture tests build their own
 * Runtime over a fresh Shim. Each of them ends by dropping the session and the runtime and
 * comparing the two counts, so a leak on a path it took shows up.
 */
#include "ort/ort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ort/api.h"
#include "ort/shim_fake.h"
#include "win/files.h"

namespace ort {
namespace {

std::string FixturePath(const std::string& name) {
  return std::string(SLOGAR_BINARY_DIR) + "/src/ort/fixtures/" + name;
}

std::string Fixture(const std::string& name) {
  std::string bytes;
  // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
  // After a failed read the test goes on with what `bytes` holds.
  EXPECT_TRUE(win::ReadFile(FixturePath(name), &bytes).ok()) << FixturePath(name);
  return bytes;
}

const Api& RealApi() {
  // The function-local static opens the library once; later tests in the process share the table.
  static const Api* api = [] {
    const Api* a = nullptr;
    base::Error err = OpenApi(TestLibraryPath(), &a);
    EXPECT_TRUE(err.ok()) << err.text();
    return a;
  }();
  return *api;
}

// The process-wide state: this test runs first in its process.
TEST(OrtLoad, FailuresLeaveItUnloadedThenOneLoadSticks) {
  // Fails at once if something in this process has already loaded a Runtime, since nothing can
  // undo that.
  ASSERT_EQ(Loaded(), nullptr);
  std::string dir = std::string(SLOGAR_BINARY_DIR) + "/src/ort/";
  struct Case {
    std::string path;
    std::string error;  // empty: only "fails"
  } cases[] = {
      {dir + "no-such-library.so", ""},
      {SLOGAR_FAKE_ORT_NO_BASE, "OrtGetApiBase вернул NULL"},
      {SLOGAR_FAKE_ORT_NO_API,
       "onnxruntime не даёт таблицу API версии 12 (слишком старая библиотека)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    base::Error err = Load(c.path);
    ASSERT_FALSE(err.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(err.text(), c.error);
    }
    // Checked after each failure, so the next case really tries to load again and does not return
    // early with success.
    EXPECT_EQ(Loaded(), nullptr);
  }
  Session s;
  EXPECT_TRUE(NewSession(Fixture("identity_f32.onnx"), 0, &s).Is(kErrNotLoaded));
  EXPECT_TRUE(OpenSession(FixturePath("identity_f32.onnx"), {}, &s).Is(kErrNotLoaded));

  {  // A table whose memory description cannot be made leaves nothing loaded.
    // Two objects are counted here: the environment and the injected failure status. Both must be
    // released by the time LoadApi returns, and before the shim goes out of scope, because its
    // wrappers need it.
    Shim shim(RealApi());
    shim.FailCall(Shim::kCreateMemoryInfo);
    EXPECT_EQ(LoadApi(shim.api()).text(), Shim::FailureText(Shim::kCreateMemoryInfo));
    EXPECT_EQ(Loaded(), nullptr);
    EXPECT_EQ(shim.created(), shim.released());
  }

  ASSERT_TRUE(Load(TestLibraryPath()).ok());
  const Runtime* rt = Loaded();
  ASSERT_NE(rt, nullptr);
  // The same path failed in the loop above. It succeeds now because Load returns before opening
  // anything.
  EXPECT_TRUE(Load(dir + "no-such-library.so").ok());  // not even looked at
  EXPECT_EQ(Loaded(), rt);
  ASSERT_TRUE(NewSession(Fixture("identity_f32.onnx"), 0, &s).ok());
  EXPECT_EQ(s.Inputs(), std::vector<std::string>{"x"});
  // Reuses `s` while it is open: the first session is closed and its names are replaced.
  ASSERT_TRUE(OpenSession(FixturePath("identity_i64.onnx"), {}, &s).ok());
  EXPECT_EQ(s.Inputs(), std::vector<std::string>{"x"});
}

// Gives each test its own Shim and Runtime. Members are destroyed in reverse order, session,
// runtime, shim, and this order matters: the session releases through the runtime's table, whose
// wrappers use the shim.
class OrtSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shim_ = std::make_unique<Shim>(RealApi());
    ASSERT_TRUE(Runtime::Create(shim_->api(), &rt_).ok());
  }
  // Every object ONNX Runtime made has been released once the session and
  // the runtime are gone.
  void ExpectAllReleased() {
    // The session goes first because Close reaches the table through the runtime.
    session_.Close();
    rt_.reset();
    EXPECT_EQ(shim_->created(), shim_->released());
  }
  // Replaces an already open session. A failed ASSERT here leaves this helper but does not stop
  // the calling test.
  void Open(const std::string& fixture, int threads = 0) {
    base::Error err = rt_->NewSession(Fixture(fixture), threads, &session_);
    ASSERT_TRUE(err.ok()) << err.text();
  }

  std::unique_ptr<Shim> shim_;
  std::unique_ptr<Runtime> rt_;
  Session session_;
};

TEST_F(OrtSessionTest, ThreadCountIsSetOnlyWhenPositive) {
  Open("identity_f32.onnx", 0);
  EXPECT_EQ(shim_->calls(Shim::kSetThreads), 0);
  Open("identity_f32.onnx", 3);
  // The counts run over both sessions: the thread call was made for the second one alone, the
  // optimisation call once for each, which gives 2.
  EXPECT_EQ(shim_->calls(Shim::kSetThreads), 1);
  EXPECT_EQ(shim_->last_threads(), 3);
  EXPECT_EQ(shim_->calls(Shim::kSetOptimization), 2);
  ExpectAllReleased();
}

TEST_F(OrtSessionTest, OutputsOfEveryKind) {
  Open("two_in.onnx");
  EXPECT_EQ(session_.Inputs(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(session_.Outputs(),
            (std::vector<std::string>{"f", "i64", "i32", "flag", "total", "empty"}));
  // Tensors hold spans, so these vectors must stay alive until Run returns.
  std::vector<float> a = {1.5f, -2.0f};
  std::vector<int64_t> b = {7, -8};
  Tensor in[] = {{.F32 = a, .Shape = {2}}, {.I64 = b, .Shape = {2}}};
  std::vector<Output> out;
  ASSERT_TRUE(session_.Run(in, &out).ok());
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].F32, a);
  EXPECT_EQ(out[1].I64, b);
  EXPECT_EQ(out[2].I32, (std::vector<int32_t>{7, -8}));
  // bool: shape only
  EXPECT_EQ(out[3].Shape, (std::vector<int64_t>{2}));
  EXPECT_TRUE(out[3].F32.empty() && out[3].I64.empty() && out[3].I32.empty());
  // scalar
  EXPECT_TRUE(out[4].Shape.empty());
  EXPECT_EQ(out[4].Len(), 1);
  // A scalar has an empty shape, which counts as one element, so one value is copied: -0.5, equal
  // to 1.5 + (-2).
  EXPECT_EQ(out[4].F32, std::vector<float>{-0.5f});
  // zero dimension: shape only
  EXPECT_EQ(out[5].Shape, (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(out[5].Len(), 0);
  EXPECT_TRUE(out[5].F32.empty());
  ExpectAllReleased();
}

TEST_F(OrtSessionTest, RunFailuresReleaseEverything) {
  std::vector<float> a = {1, 2};
  std::vector<float> three = {1, 2, 3};
  std::vector<int64_t> b = {3, 4};
  // The tensors are spans over the vectors above. The negative-dimension case uses -1 and -2
  // because their product, 2, equals the data count: it fails only if the sign of each dimension
  // is tested.
  struct Case {
    const char* name;
    std::vector<Tensor> in;
    int fail_slot;  // 0: none
    // Counted from the moment FailCall is made. The value 2 for kCreateTensor lets the first input
    // be made, so the test covers releasing it when the second fails.
    int fail_nth;
    std::string error;
  } cases[] = {
      {"one tensor for two inputs", {{.F32 = a, .Shape = {2}}}, 0, 0, "нужно 2 входов, дано 1"},
      {"empty tensor", {{.F32 = a, .Shape = {2}}, {.Shape = {2}}}, 0, 0, kErrEmptyTensor.text()},
      {"more data than shape",
       {{.F32 = three, .Shape = {2}}, {.I64 = b, .Shape = {2}}},
       0,
       0,
       kErrShape.text()},
      {"negative dimension",
       {{.F32 = a, .Shape = {-1, -2}}, {.I64 = b, .Shape = {2}}},
       0,
       0,
       kErrShape.text()},
      {"no dimension", {{.F32 = a, .Shape = {}}, {.I64 = b, .Shape = {2}}}, 0, 0, kErrShape.text()},
      {"second tensor cannot be made",
       {{.F32 = a, .Shape = {2}}, {.I64 = b, .Shape = {2}}},
       Shim::kCreateTensor,
       2,
       Shim::FailureText(Shim::kCreateTensor)},
      {"run fails",
       {{.F32 = a, .Shape = {2}}, {.I64 = b, .Shape = {2}}},
       Shim::kRun,
       1,
       Shim::FailureText(Shim::kRun)},
  };
  Open("two_in.onnx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fail_slot != 0) shim_->FailCall(c.fail_slot, c.fail_nth);
    // Starts with one element, so an empty vector afterwards proves that Run cleared it.
    std::vector<Output> out(1);
    base::Error err = session_.Run(c.in, &out);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_TRUE(out.empty());
  }
  ExpectAllReleased();
}

TEST_F(OrtSessionTest, MetadataFailureLeavesThatOutputWithoutData) {
  Open("identity_f32.onnx");
  std::vector<float> x = {1, 2, 3};
  Tensor in{.F32 = x, .Shape = {3}};
  // These slots are used while outputs are read, after the network has run. Opening the session
  // uses some of them too, but FailCall counts from now, so the failure falls in the Run below.
  for (int slot : {Shim::kTypeAndShape, Shim::kDimensionsCount, Shim::kDimensions,
                   Shim::kElementType, Shim::kTensorData}) {
    SCOPED_TRACE(slot);
    shim_->FailCall(slot);
    std::vector<Output> out;
    ASSERT_TRUE(session_.Run({&in, 1}, &out).ok());
    ASSERT_EQ(out.size(), 1u);
    // Shape is not checked, because a failure in kTensorData comes after the shape has been
    // stored.
    EXPECT_TRUE(out[0].F32.empty());
  }
  std::vector<Output> out;
  // An injected failure is used up by the call it hits, so the same session now returns its data.
  ASSERT_TRUE(session_.Run({&in, 1}, &out).ok());
  EXPECT_EQ(out[0].F32, x);
  ExpectAllReleased();
}

TEST_F(OrtSessionTest, CloseTwiceThenRunFails) {
  Open("identity_i64.onnx");
  session_.Close();
  session_.Close();
  EXPECT_FALSE(session_.open());
  EXPECT_EQ(session_.Inputs(), std::vector<std::string>{"x"});
  std::vector<int64_t> x = {5};
  Tensor in{.I64 = x, .Shape = {1}};
  std::vector<Output> out;
  EXPECT_TRUE(session_.Run({&in, 1}, &out).Is(kErrClosed));
  ExpectAllReleased();
}

// The three failures come at different depths: before any call, inside ONNX Runtime, and after the
// options object exists, which must then be released.
TEST_F(OrtSessionTest, BadModelsFailWithoutASession) {
  EXPECT_FALSE(rt_->NewSession("", 0, &session_).ok());
  base::Error err = rt_->NewSession("not a model", 0, &session_);
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(err.text().empty());  // ONNX Runtime's own words
  shim_->FailCall(Shim::kSetOptimization);
  EXPECT_EQ(rt_->NewSession(Fixture("identity_i64.onnx"), 0, &session_).text(),
            Shim::FailureText(Shim::kSetOptimization));
  EXPECT_FALSE(session_.open());
  ExpectAllReleased();
}

// A session opened from the file runs like one built from its bytes; the
// options reach ONNX Runtime and a bad path leaves no session behind.
TEST_F(OrtSessionTest, SessionsFromAFile) {
  ASSERT_TRUE(rt_->OpenSession(FixturePath("two_in.onnx"), {.threads = 2}, &session_).ok());
  // Opening from a file and building from bytes go through different slots, so this one must still
  // be at zero.
  EXPECT_EQ(shim_->calls(Shim::kCreateSession), 0);
  EXPECT_EQ(shim_->last_threads(), 2);
  EXPECT_EQ(shim_->calls(Shim::kDisableArena), 0);
  Session from_bytes;
  ASSERT_TRUE(rt_->NewSession(Fixture("two_in.onnx"), 0, &from_bytes).ok());
  EXPECT_EQ(session_.Inputs(), from_bytes.Inputs());
  EXPECT_EQ(session_.Outputs(), from_bytes.Outputs());
  // Closed by hand because the local would otherwise outlive the runtime that ExpectAllReleased
  // resets, and its handle would be missing from the released count.
  from_bytes.Close();

  ASSERT_TRUE(
      rt_->OpenSession(FixturePath("identity_f32.onnx"), {.cpu_arena = false}, &session_).ok());
  EXPECT_EQ(shim_->calls(Shim::kDisableArena), 1);
  std::vector<float> x = {1.5f, -2};
  Tensor in{.F32 = x, .Shape = {2}};
  std::vector<Output> out;
  ASSERT_TRUE(session_.Run({&in, 1}, &out).ok());
  EXPECT_EQ(out.at(0).F32, x);

  base::Error err = rt_->OpenSession(FixturePath("no-such-model.onnx"), {}, &session_);
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(err.text().empty());  // ONNX Runtime's own words
  // session_ held a working network before the bad path, so this shows that the failed call closed
  // it.
  EXPECT_FALSE(session_.open());
  // Two successful opens and the failed one: the shim counts a call before forwarding it.
  EXPECT_EQ(shim_->calls(Shim::kOpenSession), 3);
  ExpectAllReleased();
}

TEST_F(OrtSessionTest, NameFailuresGiveEmptyNames) {
  shim_->FailCall(Shim::kInputName);
  Open("two_in.onnx");
  // The failed first name keeps its place, so "b" stays at index 1.
  EXPECT_EQ(session_.Inputs(), (std::vector<std::string>{"", "b"}));
  shim_->FailCall(Shim::kInputCount);
  Open("two_in.onnx");
  EXPECT_TRUE(session_.Inputs().empty());
  // A failed input count does not stop the output names from being read.
  EXPECT_EQ(session_.Outputs().size(), 6u);
  ExpectAllReleased();
}

TEST_F(OrtSessionTest, InputShapesAsDeclared) {
  Open("two_in.onnx");
  EXPECT_EQ(session_.InputShapes(), (std::vector<std::vector<int64_t>>{{2}, {2}}));
  Open("identity_f32.onnx");  // a named dimension is a free one
  EXPECT_EQ(session_.InputShapes(), (std::vector<std::vector<int64_t>>{{-1}}));
  // A shape that cannot be read is left empty, and the session still opens.
  shim_->FailCall(Shim::kInputTypeInfo, 2);
  Open("two_in.onnx");
  // Input 0 is read by the first call after FailCall and gives {2}; input 1 meets the failing
  // second call and gives {}.
  EXPECT_EQ(session_.InputShapes(), (std::vector<std::vector<int64_t>>{{2}, {}}));
  ExpectAllReleased();
}

}  // namespace
}  // namespace ort
