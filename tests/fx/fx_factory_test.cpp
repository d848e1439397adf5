/*
 * Checks that units are made correctly from a type name or from text. Most tests register a type,
 * ask for a unit and look at the returned pair of pointer and code. The registry outlasts a single
 * test, so each test uses names of its own, and tests that need the core or test units register
 * them first. A successful creation hands over one reference, which a ZvRef adopts or the test
 * releases by hand.
 */
#include "fx/fx_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx/control_units.h"
#include "fx/fx_graph.h"
#include "fx/observer.h"
#include "tests/fx/fx_test_units.h"

namespace {

// Drops the result code, so a failed creation shows only as an empty ref. Adopt takes over the
// reference that creation returned instead of adding one.
ZvRef<QelFxP> Make(const char* type, const QelFxCreateRecord* rec = nullptr) {
  auto made = QelFxP_CreateUnit(type, rec);
  return ZvRef<QelFxP>::Adopt(made.ptr);
}

// Shared by all tests here and raised by every CountingUnit, so a test that reads it sets it to 0
// first.
int g_constructed = 0;

class CountingUnit : public QelFxP {
 public:
  CountingUnit() { ++g_constructed; }
};

// Stands for a type that is registered but whose units refuse to start. The using line keeps the
// other Init overloads visible, which the override would otherwise hide.
class FailingUnit : public QelFxP {
 public:
  using QelFxP::Init;
  int Init(const QelFxCreateRecord*) override { return 0; }
};

QelFxP* MakeCounting() { return new CountingUnit(); }
QelFxP* MakeFailing() { return new FailingUnit(); }
// Differs from MakeCounting so that a second registration under a taken name is a real conflict,
// not a repeat.
QelFxP* MakeOther() { return new QelFxP(); }

}  // namespace

TEST(QelFxFactory, CoreTypesMakeTheirClasses) {
  QelFxRegisterCoreUnits();
  struct Case {
    const char* type;
    const char* className;
  } cases[] = {
      {"amplifier", "QelFxPAmplifier"},
      {"AMPLIFIER", "QelFxPAmplifier"},
      {"c/amplifier", "QelFxPCAmplifier"},
      {"c/envelope", "QelFxPCEnvelope"},
      {"C/Envelope", "QelFxPCEnvelope"},
      {"ave/qel/fx/p/c/envelope/class", "QelFxPCEnvelope"},
      {"corvastrelle/synvale/p/c/envelope/class", "QelFxPCEnvelope"},
      {"c/random", "QelFxPCRandom"},
      {"ave/qel/fx/p/observer/class", "QelFxPObserver"},
      {"corvastrelle/synvale/p/observer/class", "QelFxPObserver"},
      {"ave/qel/fx/m/j/class", "QelFxMJ"},
      {"corvastrelle/synvale/m/j/class", "QelFxMJ"},
      {"ave/qel/fx/m/j/c/class", "QelFxMJC"},
      {"corvastrelle/synvale/m/j/c/class", "QelFxMJC"},
      {"ave/qel/fx/m/s/class", "QelFxMS"},  // a set without a text has no voices
      {"corvastrelle/synvale/m/s/class", "QelFxMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ZvRef<QelFxP> u = Make(c.type);
    ASSERT_TRUE(u);
    EXPECT_STREQ(u->GetClassName(), c.className);
    // One reference means that creation kept none for itself, so the ref in this loop frees the
    // unit.
    EXPECT_EQ(u->GetRefCount(), 1);
  }
}

TEST(QelFxFactory, UnknownTypesAndFailedInitGiveTheArgumentCode) {
  QelFxP_RegisterType("test/failing", MakeFailing);
  struct Case {
    const char* type;
    QelFxCreateRecord rec;
  } cases[] = {
      {"no/such/unit", {}},
      {"", {}},
      {"amplifier ", {}},               // whole-string match only
      {"test/failing", {}},
      {QEL_FX_TYPE_MATRIX, {}},         // a graph without a text
      {QEL_FX_TYPE_MATRIX, {24, "", 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto made = QelFxP_CreateUnit(c.type, &c.rec);
    EXPECT_EQ(made.ptr, nullptr);
    // An unknown name, a refusing Init and a graph without text all end in the same code, so a
    // caller cannot tell them apart by it.
    EXPECT_EQ(made.code, ZV_ERR_ARG);
  }
  EXPECT_EQ(QelFxP_CreateUnit(nullptr, nullptr).code, ZV_ERR_ARG);
  // A type is unknown until whoever owns it registers it (a name of this
  // run's own, whatever else this process registered before).
  static int run = 0;
  const std::string later = "test/later" + std::to_string(run++);
  EXPECT_EQ(QelFxP_CreateUnit(later.c_str(), nullptr).code, ZV_ERR_ARG);
  ASSERT_EQ(QelFxP_RegisterType(later.c_str(), MakeCounting), ZV_OK);
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(later.c_str(), nullptr);
  ASSERT_NE(made.ptr, nullptr);
  const ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
}

TEST(QelFxFactory, ProbeChecksWithoutMaking) {
  QelFxP_RegisterType("test/counting", MakeCounting);
  QelFxCreateRecord probe;
  // With probe set, the answer is in the code alone: the pointer is null for a known type too.
  probe.probe = 1;
  g_constructed = 0;
  auto known = QelFxP_CreateUnit("Test/Counting", &probe);
  EXPECT_EQ(known.ptr, nullptr);
  EXPECT_EQ(known.code, ZV_OK);
  EXPECT_EQ(g_constructed, 0);
  auto unknown = QelFxP_CreateUnit("test/nothing", &probe);
  EXPECT_EQ(unknown.ptr, nullptr);
  EXPECT_EQ(unknown.code, ZV_ERR_ARG);
}

TEST(QelFxFactory, VendorTypesAnswerToBothNamesInAnyCase) {
  ASSERT_EQ(QelFxP_RegisterVendorType("testchorus", MakeCounting), ZV_OK);
  for (const char* type : {"testchorus", "TestChorus", "TESTCHORUS", "com/corvastrelle/testchorus",
                           "COM/Corvastrelle/TestChorus"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(Make(type));
  }
  // Only the one vendor prefix leads to the short name; the last part of a path is not enough.
  EXPECT_FALSE(Make("com/other/testchorus"));
}

TEST(QelFxFactory, FirstRegistrationWins) {
  ASSERT_EQ(QelFxP_RegisterType("test/once", MakeCounting), ZV_OK);
  // Repeating the same name with the same maker is accepted, so registering twice does no harm. A
  // different maker is refused, even when the name differs only in case.
  EXPECT_EQ(QelFxP_RegisterType("test/once", MakeCounting), ZV_OK);
  EXPECT_EQ(QelFxP_RegisterType("TEST/ONCE", MakeOther), ZV_ERR_ARG);
  EXPECT_EQ(QelFxP_RegisterType("", MakeOther), ZV_ERR_ARG);
  EXPECT_EQ(QelFxP_RegisterType("test/none", nullptr), ZV_ERR_ARG);
  // The counter shows which maker survived: one from MakeOther would leave it at 0.
  g_constructed = 0;
  EXPECT_TRUE(Make("test/once"));
  EXPECT_EQ(g_constructed, 1);
  EXPECT_TRUE(QelFxP_IsRegistered("Test/Once"));
  EXPECT_FALSE(QelFxP_IsRegistered("test/none"));
}

TEST(QelFxFactory, CreationValueReachesTheUnit) {
  QelFxCreateRecord rec;
  rec.creationValue = 77;
  ZvRef<QelFxP> u = Make("amplifier", &rec);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetParam(QEL_FX_PARAM_CREATION_VALUE), 77);
}

TEST(QelFxFactory, CreateFromTextMakesUnitsAndGraphs) {
  RegisterFxTestUnits();
  ZvAudioFormat f = TestFormat(4);
  struct Case {
    const char* text;
    const char* className;
    int32_t nodes;   // GetParam(128) for graphs
    int32_t gainOf;  // the probe's gain, or -1
  } cases[] = {
      {"test/probe p=\"1024=0.5;\"", "TestProbe", 0, 0x800000},
      {"  test/probe param=\"1024=.25\"  ", "TestProbe", 0, 0x400000},
      {"test/probe 1024=2.", "TestProbe", 0, 0x2000000},
      {"test/probe p=1024=2.;", "TestProbe", 0, 0x2000000},
      {"test/probe", "TestProbe", 0, 0x1000000},
      {"<fxm><unit t=\"test/probe\"/><unit t=\"amplifier\"/></fxm>", "QelFxM", 3, -1},
      {"<unit t=\"test/probe\"/>", "QelFxM", 2, -1},
      {"<fxms l=\"0\" p=\"3\"><fxm><unit t=\"test/voice\"/></fxm></fxms>", "QelFxMS", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto made = QelFxP_CreateFromText(c.text, -1, &f);
    ASSERT_TRUE(made.ok());
    ZvRef<QelFxP> u = ZvRef<QelFxP>::Adopt(made.ptr);
    EXPECT_STREQ(u->GetClassName(), c.className);
    // Zero marks the rows that make a plain unit. The count includes the input node, so two unit
    // tags give 3.
    if (c.nodes) {
      EXPECT_EQ(u->GetParam(QEL_FXM_NODE_COUNT), c.nodes);
    }
    if (c.gainOf >= 0) {
      // The cast holds because only the TestProbe rows have a gainOf of 0 or more. Gains have 24
      // fraction bits: .25 is 0x400000 and 1.0 is 0x1000000.
      auto* probe = static_cast<TestProbe*>(u.get());
      EXPECT_EQ(probe->gain, c.gainOf);
      EXPECT_EQ(probe->Format().framesPerBlock, 4);
    }
  }
  EXPECT_EQ(QelFxP_CreateFromText("no/such p=\"1=1\"", -1, &f).code, ZV_ERR_ARG);
  // Text without a unit tag is a graph of the input node only.
  auto junk = QelFxP_CreateFromText("<fxm>junk", -1, &f);
  ASSERT_TRUE(junk.ok());
  EXPECT_EQ(junk.ptr->GetParam(QEL_FXM_NODE_COUNT), 1);
  // This result was never adopted, so its reference must be given back here.
  junk.ptr->Release();
}
