/*
 * Packs mixes into a fixed-size bit layout short enough for a text message, unpacks them again and
 * pins down what survives, what is dropped and what is refused. Most tests go through RoundTrip,
 * which encodes a mix, takes the text and the bytes from the bits, decodes the bytes into a mix
 * document and reads that into a fresh model. Encoder and decoder need the same packs and the same
 * numbered effect chains; PackWorld writes the packs to disk and scans them. Further tests drive
 * the export with a scripted dialog, and the last two cover the chain table itself.
 */
#include "mixer/micro_mix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zv_text.h"
#include "mixer/maker_packs.h"
#include "tests/mixer/short_texts_helper.h"

namespace {

std::string PackPath(const std::string& pack, const std::string& file) {
  return std::string(TONMESH_PAKS_FOLDER) + "/" + pack + "/" + file;
}

// A micro mix through the bits and back into the mix model.
struct Trip {
  TonmeshMicroMixFailure failure = TONMESH_MICROMIX_OK;
  ZvBitVector bits;
  std::string text;
  // Stays 0 when encoding fails, because RoundTrip returns before it decodes. The mix in back then
  // has no grid set by Reset, so the tests assert on failure and decoded before they index its
  // tracks.
  int32_t decoded = 0;
  std::string pack;
  TonmeshMix back;
};

// The encoder gets the cleaned chain texts to match against, while the decoder gets the raw ones,
// so a chain comes back in the table's own spelling. The checks inside use EXPECT because ASSERT
// needs a function that returns void; a document that cannot be read is recorded and the caller
// still gets its Trip.
Trip RoundTrip(const TonmeshMix& mix, const std::string& pack, TonmeshPacks* packs,
               const std::vector<std::string>& chains) {
  Trip t;
  t.failure = TonmeshMicroMix_Encode(mix, pack, packs, CleanedChains(chains), &t.bits);
  if (t.failure != TONMESH_MICROMIX_OK) return t;
  const size_t bitCount = t.bits.bits.size();
  // The same bit vector is turned into text here and into bytes next, so its length is noted
  // before both calls and compared after them: neither may add or drop bits.
  t.text = TonmeshMicroMix_Text(&t.bits);
  std::vector<uint8_t> bytes;
  ZvBitVector_ToBytes(&t.bits, &bytes);
  t.bits.cursor = 0;
  EXPECT_EQ(t.bits.bits.size(), bitCount);
  std::string doc;
  t.decoded = TonmeshMicroMix_Decode(bytes.data(), bytes.size(), packs, chains, &doc, &t.pack);
  t.back.Reset(12, 4);
  if (t.decoded) {
    EXPECT_EQ(TonmeshMix_Read(doc.data(), doc.size(), &t.back), ZV_OK);
  }
  return t;
}

TonmeshMix EmptyMix() {
  TonmeshMix mix;
  mix.Reset(12, 4);
  mix.tempo = 100;
  mix.root = "A";
  return mix;
}

// Nine maker packs p0..p8 with files a.wav, b.wav, and a pack "big" listing
// 30 files (only 29 of which a catalogue may name), and a plain pack.
struct PackWorld {
  PackWorld() {
    for (int i = 0; i < 9; ++i)
      WriteMakerPack(root, "p" + std::to_string(i), 10 + i, {"a.wav", "b.wav"});
    std::vector<std::string> many;
    for (int i = 1; i <= 30; ++i) many.push_back("f" + std::to_string(i) + ".wav");
    WriteMakerPack(root, "big", 40, many);
    WriteMakerPack(root, "plain", -1, {"x.wav"});
    EXPECT_EQ(packs.Scan(&zv), 11);
  }
  ZvTempFolder root{true};
  ZvContext zv;
  TonmeshPackFolders packs;
};

TEST(TonmeshMakerPacks, NumberAndFilesComeFromThePacksCatalogue) {
  PackWorld w;
  TonmeshMakerPack p;
  ASSERT_TRUE(w.packs.FindMakerPack("P3", &p));
  EXPECT_EQ(p.folder, "p3");
  EXPECT_EQ(p.number, 13);
  // The list has 29 places however many files the pack holds: here two names, then empty strings.
  // For big, index 28 is f29.wav, and f30.wav finds no place.
  ASSERT_EQ(p.files.size(), 29u);
  EXPECT_EQ(p.files[0], "a.wav");
  EXPECT_EQ(p.files[2], "");
  ASSERT_TRUE(w.packs.FindMakerPackByNumber(40, &p));
  EXPECT_EQ(p.files[28], "f29.wav");
  EXPECT_FALSE(w.packs.FindMakerPack("plain", &p));
  EXPECT_TRUE(w.packs.IsPackPresent("plain"));
  EXPECT_FALSE(w.packs.FindMakerPackByNumber(7, &p));

  struct Case {
    const char* text;
    int32_t number;
  };
  const Case cases[] = {{"corvastrelle1", 1},    {"corvastrelle255", 255},
                        {"corvastrelle256", -1}, {"corvastrelle", -1},
                        {"corvastrelle1x", -1},  {"Corvastrelle1", -1},
                        {"Unknown", -1},         {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TonmeshPack_MakerNumber(c.text), c.number);
  }
}

TEST(TonmeshMicroMix, EmptyGridGivesTheShortestText) {
  ShortTextRig g;
  g.glue.packFolder = "demo";
  TonmeshMix mix;
  g.glue.CaptureMix(&mix);
  ZvBitVector bits;
  ASSERT_EQ(TonmeshMicroMix_Encode(mix, "demo", &g.packs, CleanedChains(ShippedChains()), &bits),
            TONMESH_MICROMIX_OK);
  // The header takes 78 bits and each of the twelve tracks 45, and 78 + 540 = 618. That is 77.25
  // bytes, so 78 are needed, the last one padded.
  EXPECT_EQ(bits.bits.size(), 618u);
  std::vector<uint8_t> bytes;
  ZvBitVector_ToBytes(&bits, &bytes);
  EXPECT_EQ(bytes.size(), 78u);
  // Whatever the grid, twelve tracks of four cells travel.
  for (const auto& [tracks, cells] : {std::pair{2, 1}, std::pair{16, 8}}) {
    // A 2 by 1 grid has to be filled up and a 16 by 8 grid cut down for the bit count to stay the
    // same.
    TonmeshMix other = mix;
    other.Reset(tracks, cells);
    ASSERT_EQ(
        TonmeshMicroMix_Encode(other, "demo", &g.packs, CleanedChains(ShippedChains()), &bits),
        TONMESH_MICROMIX_OK);
    EXPECT_EQ(bits.bits.size(), 618u) << tracks;
  }

  g.dialogs.pick = TONMESH_EXPORT_MICRO;
  EXPECT_EQ(g.glue.Export(), 1);
  const std::string text = ShortTextRig::Clipboard();
  // The 78 bytes go out at four characters for three bytes, 78 / 3 * 4 = 104, after a prefix of
  // 16.
  EXPECT_EQ(text.size(), 120u);
  EXPECT_EQ(text.substr(0, 16), TONMESH_MICROMIX_PREFIX);
  EXPECT_EQ(text.size() - 16, 104u);
  EXPECT_EQ(
      g.TakeMessages(),
      std::vector<std::string>{"120 character message created!: Exported Mix to the clipboard!"});
}

TEST(TonmeshMicroMix, DecodedTextEncodesBackToItself) {
  PackWorld w;
  const std::vector<std::string> chains = ShippedChains();
  TonmeshMix mix = EmptyMix();
  mix.tempo = 133;
  mix.root = "Eb";
  mix.lock = 2;
  mix.fx = chains[1];
  for (int32_t t = 0; t < 12; ++t) {
    TonmeshMixTrack& track = mix.tracks[static_cast<size_t>(t)];
    // Volumes are multiples of 8 and survive exactly. Pans of 127, 111, 95 and so on miss the
    // steps of 16 and are rounded down by the first trip, and from track 8 on they are held at 0.
    track.volumeIndex = t * 8;
    track.pan = 127 - t * 16 > 0 ? 127 - t * 16 : 0;
    track.rule = t % 3 == 0 ? 0 : t % 3 == 1 ? 4 : 8;
    track.muteSolo = t & 3;
    track.cellLock = t % 5 - 1;
    if (t % 2) track.fx = chains[static_cast<size_t>(1 + t % 6)];
    for (int32_t c = 0; c < 4; ++c) {
      TonmeshMixCell& cell = track.cells[static_cast<size_t>(c)];
      if ((t + c) % 4 == 1) cell.type = 2;
      // The sum t + c runs from 0 to 14, and just 2, 6, 10 and 14 get here; modulo 9 they name p2,
      // p6, p1 and p5. With the mix's own p0 that is five packs, within the eight that fit.
      if ((t + c) % 4 == 2) cell.file = PackPath("p" + std::to_string((t + c) % 9), "b.wav");
    }
  }
  const Trip first = RoundTrip(mix, "p0", &w.packs, chains);
  ASSERT_EQ(first.failure, TONMESH_MICROMIX_OK);
  ASSERT_EQ(first.decoded, 1);
  EXPECT_EQ(first.pack, "p0");
  const Trip second = RoundTrip(first.back, first.pack, &w.packs, chains);
  ASSERT_EQ(second.failure, TONMESH_MICROMIX_OK);
  // The first trip may round values, so the original and the decoded mix are not compared. What
  // came back must be stable: encoding it again gives the same text.
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(first.back.tempo, 133);
  EXPECT_EQ(first.back.root, "D#");
  EXPECT_EQ(first.back.lock, 2);
  EXPECT_EQ(first.back.fx, chains[1]);
}

TEST(TonmeshMicroMix, WhatTravelsAndWhatDoesNot) {
  PackWorld w;
  std::vector<std::string> chains = ShippedChains();
  // Entry 65 is given a real chain, so that the case named after it fails to carry the chain
  // because of its number and not because the entry is empty.
  chains[65] = "<fxm><unit t=\"delay\" p=\"1024=.25;\"/></fxm>";
  struct Case {
    const char* name;
    void (*edit)(TonmeshMix* mix, const std::vector<std::string>& chains);
    void (*check)(const TonmeshMix& back, const std::vector<std::string>& chains);
  };
  const Case cases[] = {
      {"ninth pack dropped",
       [](TonmeshMix* m, const std::vector<std::string>&) {
         for (int t = 0; t < 9; ++t)
           m->tracks[size_t(t)].cells[0].file = PackPath("p" + std::to_string(t), "a.wav");
       },
       [](const TonmeshMix& b, const std::vector<std::string>&) {
         for (int t = 0; t < 8; ++t)
           EXPECT_EQ(b.tracks[size_t(t)].cells[0].file, PackPath("p" + std::to_string(t), "a.wav"));
         EXPECT_EQ(b.tracks[8].cells[0].file, "");
       }},
      {"file position 30 empty",
       [](TonmeshMix* m, const std::vector<std::string>&) {
         // Names match without regard to case and come back as the pack lists them. Position 29 is
         // the last that can be named, so f30.wav turns into an empty cell.
         m->tracks[0].cells[0].file = PackPath("big", "F29.WAV");
         m->tracks[0].cells[1].file = PackPath("big", "f30.wav");
       },
       [](const TonmeshMix& b, const std::vector<std::string>&) {
         EXPECT_EQ(b.tracks[0].cells[0].file, PackPath("big", "f29.wav"));
         EXPECT_EQ(b.tracks[0].cells[1].file, "");
       }},
      {"disabled and differing chains not carried",
       [](TonmeshMix* m, const std::vector<std::string>& c) {
         // A bypassed chain is left out even though the table has it. An added line feed or
         // another parameter value makes a chain differ, unlike the blanks, carriage returns and
         // letter case of the next case.
         m->tracks[0].fx = c[2];
         m->tracks[0].fxBypass = 1;
         m->tracks[1].fx = c[2] + "\n";
         m->tracks[2].fx = "<fxm><unit t=\"delay\" p=\"1024=.5;\"/></fxm>";
       },
       [](const TonmeshMix& b, const std::vector<std::string>&) {
         for (int t = 0; t < 3; ++t) EXPECT_EQ(b.tracks[size_t(t)].fx, "") << t;
       }},
      {"spaces, CR and case carried",
       [](TonmeshMix* m, const std::vector<std::string>&) {
         m->tracks[3].fx =
             "<FXM> <unit  t=\"DELAY\" P=\"0=1.;1=.8;1024=2;1025=8;1028=0.;1029=0.\"/>\r</fxm> ";
         m->fx = "<fxm><unit t=\"Reverb\" p=\"0=1.;1=.3;1027=1.5;1028=.5\"/></fxm>";
       },
       [](const TonmeshMix& b, const std::vector<std::string>& c) {
         EXPECT_EQ(b.tracks[3].fx, c[2]);
         EXPECT_EQ(b.fx, c[1]);
       }},
      {"volume and pan steps",
       [](TonmeshMix* m, const std::vector<std::string>&) {
         // Volume keeps 4 bits in steps of 8 and pan 3 bits in steps of 16, both rounded down: 127
         // becomes 15 * 8 = 120 and 7 * 16 = 112, and a volume of 7 becomes 0.
         m->tracks[0].volumeIndex = 127;
         m->tracks[0].pan = 127;
         m->tracks[1].pan = 64;
         m->tracks[2].volumeIndex = 7;
       },
       [](const TonmeshMix& b, const std::vector<std::string>&) {
         EXPECT_EQ(b.tracks[0].volumeIndex, 120);
         EXPECT_EQ(b.tracks[0].pan, 112);
         EXPECT_EQ(b.tracks[1].pan, 64);
         EXPECT_EQ(b.tracks[2].volumeIndex, 0);
       }},
      {"chain 65 dropped",
       [](TonmeshMix* m, const std::vector<std::string>& c) { m->tracks[4].fx = c[65]; },
       [](const TonmeshMix& b, const std::vector<std::string>&) { EXPECT_EQ(b.tracks[4].fx, ""); }},
      {"special cells, locks and rules",
       [](TonmeshMix* m, const std::vector<std::string>&) {
         m->tracks[5].cells[2].type = 2;
         m->tracks[5].cellLock = 3;
         m->tracks[6].rule = 8;
         m->tracks[7].rule = 12;
         m->lock = 1;
       },
       [](const TonmeshMix& b, const std::vector<std::string>&) {
         EXPECT_EQ(b.tracks[5].cells[2].type, 2);
         EXPECT_EQ(b.tracks[5].cellLock, 3);
         EXPECT_EQ(b.tracks[6].rule, 8);
         EXPECT_EQ(b.tracks[7].rule, 0);
         EXPECT_EQ(b.lock, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TonmeshMix mix = EmptyMix();
    c.edit(&mix, chains);
    const Trip t = RoundTrip(mix, "p0", &w.packs, chains);
    ASSERT_EQ(t.failure, TONMESH_MICROMIX_OK);
    ASSERT_EQ(t.decoded, 1);
    c.check(t.back, chains);
  }
}

TEST(TonmeshMicroMix, EmptyAndNonStandardCellsEncodeAlike) {
  PackWorld w;
  const std::vector<std::string> chains = ShippedChains();
  TonmeshMix empty = EmptyMix();
  TonmeshMix plain = EmptyMix();
  plain.tracks[2].cells[1].file = PackPath("plain", "x.wav");
  TonmeshMix foreign = EmptyMix();
  foreign.tracks[2].cells[1].file = "/somewhere/else/x.wav";
  const std::string a = RoundTrip(empty, "p0", &w.packs, chains).text;
  EXPECT_EQ(RoundTrip(plain, "p0", &w.packs, chains).text, a);
  EXPECT_EQ(RoundTrip(foreign, "p0", &w.packs, chains).text, a);
}

TEST(TonmeshMicroMix, RefusedMixesAndInvalidTexts) {
  PackWorld w;
  const std::vector<std::string> chains = ShippedChains();
  TonmeshMix mix = EmptyMix();
  mix.tempo = 300;
  EXPECT_EQ(RoundTrip(mix, "p0", &w.packs, chains).failure, TONMESH_MICROMIX_TEMPO);
  mix.tempo = 255;
  EXPECT_EQ(RoundTrip(mix, "plain", &w.packs, chains).failure, TONMESH_MICROMIX_NOT_STANDARD);
  // The tempo of 255 is the highest that 8 bits hold and stays set, so this refusal is for the
  // path alone: with the slash at its end it names no file. A complete path outside the packs is
  // not refused but encoded as an empty cell.
  mix.tracks[0].cells[0].file = "loose.wav/";
  EXPECT_EQ(RoundTrip(mix, "p0", &w.packs, chains).failure, TONMESH_MICROMIX_PATH);

  // Bits of a good text with one field changed: the root (bits 8-11), the
  // rule code of track 0 (after 78 header bits, volume 4 and pan 3), and
  // the slot-0 pack id (bits 12-19).
  ZvBitVector bits;
  ASSERT_EQ(TonmeshMicroMix_Encode(EmptyMix(), "p0", &w.packs, CleanedChains(chains), &bits),
            TONMESH_MICROMIX_OK);
  struct Case {
    const char* name;
    uint32_t at;
    int32_t n;
    uint32_t value;
    int32_t decodes;
  };
  // Root codes run from 0 to 11, with A as 9, so 12 and 13 are refused. Rule codes 0 to 2 stand
  // for rules 0, 4 and 8, and 3 is refused. Number 200 belongs to no pack in PackWorld: in slot 0,
  // the mix's own pack, it makes the text invalid, while in a later slot the rest still decodes.
  const Case cases[] = {{"as encoded", 8, 4, 9, 1},      {"root 11", 8, 4, 11, 1},
                        {"root 12", 8, 4, 12, 0},        {"root 13", 8, 4, 13, 0},
                        {"rule code 2", 85, 2, 2, 1},    {"rule code 3", 85, 2, 3, 0},
                        {"unknown pack", 12, 8, 200, 0}, {"second pack unknown", 20, 8, 200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvBitVector b = bits;
    ZvBitVector_SetBits(&b, c.at, c.n, c.value);
    std::vector<uint8_t> bytes;
    ZvBitVector_ToBytes(&b, &bytes);
    std::string doc;
    EXPECT_EQ(TonmeshMicroMix_Decode(bytes.data(), bytes.size(), &w.packs, chains, &doc, nullptr),
              c.decodes);
  }
  // Every shorter prefix of the bytes is refused.
  std::vector<uint8_t> bytes;
  ZvBitVector_ToBytes(&bits, &bytes);
  std::string doc;
  for (size_t n = 0; n + 1 < bytes.size(); ++n)
    EXPECT_EQ(TonmeshMicroMix_Decode(bytes.data(), n, &w.packs, chains, &doc, nullptr), 0) << n;
}

TEST(TonmeshMicroMix, NotStandardMixIsRefusedWithItsMessage) {
  ShortTextRig g;
  g.glue.packFolder = "elsewhere";
  std::string text;
  EXPECT_EQ(g.glue.EncodeMicroMix(&text), 0);
  g.dialogs.pick = TONMESH_EXPORT_MICRO;
  EXPECT_EQ(g.glue.Export(), 0);
  // The reason in words a musician uses, once per attempt.
  const std::string refused =
      "Not exported: This mix cannot go into a short message: it uses sounds or effects from "
      "outside the standard packs. Export it for mail or a forum instead.";
  EXPECT_EQ(g.TakeMessages(), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(ShortTextRig::Clipboard(), "");
}

TEST(TonmeshStandardChains, NumberedLinesOnly) {
  const std::string big(2000, 'x');
  const std::string text =
      "1\tone\r\n3\tthree\n3\tagain\n0\tzero\n256\tbig\n 4\tspace\n5 five\n6\t" + big + "\n7\t" +
      big.substr(1) + "\n255\tlast";
  std::vector<std::string> t;
  TonmeshStandardChains_Parse(text.data(), text.size(), &t);
  ASSERT_EQ(t.size(), 256u);
  EXPECT_EQ(t[1], "one");
  EXPECT_EQ(t[2], "");
  EXPECT_EQ(t[3], "three");
  EXPECT_EQ(t[4], "");
  EXPECT_EQ(t[5], "");
  EXPECT_EQ(t[6], "");
  EXPECT_EQ(t[7].size(), 1999u);
  EXPECT_EQ(t[255], "last");
  EXPECT_EQ(TonmeshStandardChain_Find(CleanedChains(t), " ONE\r"), 1);
  // A text that cleans down to nothing must give 0, not found, although most entries of this table
  // are empty and would compare equal to it.
  EXPECT_EQ(TonmeshStandardChain_Find(CleanedChains(t), " \r"), 0);
}

TEST(TonmeshStandardChains, ShippedChainsBuildAndHoldTheDemoReverb) {
  ShortTextRig g;
  const std::vector<std::string> chains = ShippedChains();
  const std::string demo = "<fxm><unit t=\"reverb\" p=\"0=1.;1=.3;1027=1.5;1028=.5\"/></fxm>";
  EXPECT_GT(TonmeshStandardChain_Find(CleanedChains(chains), demo), 0);
  int32_t count = 0;
  for (size_t n = 1; n < chains.size(); ++n) {
    if (chains[n].empty()) continue;
    ++count;
    g.glue.chainText[1] = chains[n];
    EXPECT_EQ(g.glue.ApplyFxCell(1), ZV_OK) << chains[n];
    EXPECT_NE(g.core.GetChain(1), nullptr) << chains[n];
  }
  EXPECT_GE(count, 4);
}

}  // namespace
