#include "security/pwlib.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "runtime/text_utils.h"

namespace pwlib {
namespace {

// ---- the letter model ----

// 676 two-bit codes, one per (previous, next), index previous × 26 + next,
// four to a byte with the first code in the top two bits.
using CodeTable = std::array<uint8_t, 169>;

constexpr uint32_t kLetters = 26;

constexpr void Put(CodeTable& table, uint32_t previous, uint32_t next, uint8_t code) {
  const uint32_t index = previous * kLetters + next;
  const uint32_t shift = 6 - 2 * (index % 4);
  table[index / 4] = static_cast<uint8_t>((table[index / 4] & ~(3u << shift)) | (uint32_t{code} << shift));
}

constexpr uint8_t Get(const CodeTable& table, uint32_t previous, uint32_t next) {
  const uint32_t index = previous * kLetters + next;
  return static_cast<uint8_t>((table[index / 4] >> (6 - 2 * (index % 4))) & 3u);
}

constexpr uint32_t L(char c) { return static_cast<uint32_t>(c - 'a'); }

constexpr bool IsVowel(uint32_t letter) {
  return letter == L('a') || letter == L('e') || letter == L('i') || letter == L('o') || letter == L('u');
}

// Model A: how usual a pair is in ordinary words. A vowel next to a
// consonant is usual at every distance; at distance 0 the commonest pairs
// stand out, and q is followed by what English spelling allows; at
// distance 1 two of the commonest consonants around one letter are usual
// too ("n?t", "s?r").
constexpr const char* kCommonPairs[] = {"an", "ar", "ch", "de", "er", "ge", "ha", "he", "in", "ke", "la", "le", "li",
                                        "ma", "me", "ne", "on", "pa", "ra", "re", "st", "te", "ve", "wa", "we"};
constexpr uint8_t kRowOfQ[kLetters] = {2, 2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 2, 0, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 0};

constexpr bool IsCommonConsonant(uint32_t letter) {
  return letter == L('n') || letter == L('r') || letter == L('s') || letter == L('t') || letter == L('l');
}

constexpr CodeTable MakeModelA(uint32_t distance) {
  CodeTable table{};
  for (uint32_t p = 0; p < kLetters; ++p) {
    for (uint32_t n = 0; n < kLetters; ++n) {
      uint8_t code = IsVowel(p) != IsVowel(n) ? 2 : 0;
      if (distance == 1 && p != n && IsCommonConsonant(p) && IsCommonConsonant(n)) code = 2;
      Put(table, p, n, code);
    }
  }
  if (distance == 0) {
    for (uint32_t n = 0; n < kLetters; ++n) Put(table, L('q'), n, kRowOfQ[n]);
    for (const char* pair : kCommonPairs) Put(table, L(pair[0]), L(pair[1]), 3);
  }
  return table;
}

// Model B: repetition and keys that lie close together.
constexpr const char* kStronglyDoubled = "aeilmopqrtuwyz";
constexpr const char* kKeyboardRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};

constexpr bool StronglyDoubled(uint32_t letter) {
  for (const char* c = kStronglyDoubled; *c != '\0'; ++c) {
    if (L(*c) == letter) return true;
  }
  return false;
}

constexpr CodeTable MakeModelB(uint32_t distance) {
  CodeTable table{};
  for (uint32_t p = 0; p < kLetters; ++p) {
    if (distance < 2) {
      Put(table, p, p, StronglyDoubled(p) ? 3 : 2);
    } else {
      Put(table, p, p, 2);
    }
  }
  if (distance == 0) {
    for (const char* row : kKeyboardRows) {
      for (const char* c = row; c[1] != '\0'; ++c) {
        Put(table, L(c[0]), L(c[1]), 2);
        Put(table, L(c[1]), L(c[0]), 2);
      }
    }
  }
  return table;
}

constexpr std::array<CodeTable, 4> kModelA = {MakeModelA(0), MakeModelA(1), MakeModelA(2), MakeModelA(3)};
constexpr std::array<CodeTable, 3> kModelB = {MakeModelB(0), MakeModelB(1), MakeModelB(2)};

constexpr float kValuesA[4][4] = {{0.0208053f, 0.0443013f, 0.0808071f, 0.128059f},
                                  {0.0217022f, 0.0396376f, 0.0616919f, 0.0920864f},
                                  {0.0179353f, 0.0351275f, 0.0588343f, 0.0911216f},
                                  {0.0201053f, 0.0377992f, 0.0605703f, 0.0913123f}};
constexpr float kValuesB[3][4] = {{0.0f, 0.086611f, 0.408315f, 0.474013f},
                                  {0.0193086f, 0.413158f, 0.48755f, 0.683011f},
                                  {0.0f, 0.106294f, 0.605894f, 0.75563f}};

constexpr std::array<float, kLetters> kInitialWeights = {
    0.0746302f, 0.0367012f, 0.0419426f, 0.0391452f, 0.0766588f, 0.0306603f, 0.02899f,   0.0353686f, 0.0546278f,
    0.0259543f, 0.0282938f, 0.04542f,   0.034915f,  0.0567802f, 0.0500506f, 0.029098f,  0.0136219f, 0.0550563f,
    0.0557438f, 0.0540781f, 0.0314666f, 0.0213567f, 0.018722f,  0.0149217f, 0.0302741f, 0.0155221f};

// ---- the random source ----

win32::NTSTATUS OpenProvider(win32::BCRYPT_ALG_HANDLE* algorithm, const char16_t* algorithm_id,
                             const char16_t* implementation, win32::ULONG flags) {
  return win32::BCryptOpenAlgorithmProvider(algorithm, algorithm_id, implementation, flags);
}
win32::NTSTATUS GenRandom(win32::BCRYPT_ALG_HANDLE algorithm, win32::BYTE* buffer, win32::ULONG size,
                          win32::ULONG flags) {
  return win32::BCryptGenRandom(algorithm, buffer, size, flags);
}
win32::NTSTATUS CloseProvider(win32::BCRYPT_ALG_HANDLE algorithm, win32::ULONG flags) {
  return win32::BCryptCloseAlgorithmProvider(algorithm, flags);
}

constexpr detail::RngCalls kPlatformCalls{&OpenProvider, &GenRandom, &CloseProvider};
std::atomic<const detail::RngCalls*> g_calls{&kPlatformCalls};

const detail::RngCalls& Calls() { return *g_calls.load(std::memory_order_acquire); }

uint32_t RoundHalfUp(float value) { return static_cast<uint32_t>(std::floor(value + 0.5f)); }

// ---- generation ----

struct UsedClasses {
  bool lower = false;
  bool upper = false;
  bool digit = false;
  bool other = false;
};

bool IsLower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

void MarkUsed(uint8_t c, UsedClasses& used) {
  if (IsLower(c)) {
    used.lower = true;
  } else if (IsUpper(c)) {
    used.upper = true;
  } else if (IsDigit(c)) {
    used.digit = true;
  } else {
    used.other = true;
  }
}

// Sets the working copy's classes for a position with `left` positions to
// go, this one included.
void PositionClasses(const Cfg& cfg, Cfg& working, const UsedClasses& used, uint32_t left,
                     RandomGenerator<float>& random) {
  uint32_t missing = 0;
  if (cfg.lowercase == 2 && !used.lower) ++missing;
  if (cfg.uppercase == 2 && !used.upper) ++missing;
  if (cfg.digits == 2 && !used.digit) ++missing;
  if (cfg.use_special_chars && !cfg.special_chars.empty() && !used.other) ++missing;

  bool forced = false;
  if (missing > left) {
    forced = true;
  } else if (missing >= 1) {
    forced = static_cast<float>(left) / 10.0f <= random.Uniform();
  }

  if (!forced) {
    working.lowercase = cfg.lowercase;
    working.uppercase = cfg.uppercase;
    working.digits = cfg.digits;
    return;
  }
  working.lowercase = cfg.lowercase == 2 && !used.lower ? 2 : 0;
  working.uppercase = cfg.uppercase == 2 && !used.upper ? 2 : 0;
  working.digits = cfg.digits == 2 && !used.digit ? 2 : 0;
  if (!cfg.use_special_chars || used.other) working.special_chars.clear();
}

// The next character for the working classes after `password`.
uint8_t RandomElement(const Cfg& working, const std::string& password, RandomGenerator<float>& random) {
  const std::array<float, kLetters> weights = detail::NextLetterWeights(password);
  float sum = 0.0f;
  for (float w : weights) sum += w;
  const float average = sum / static_cast<float>(kLetters);

  std::vector<std::pair<uint8_t, float>> candidates;
  if (working.lowercase != 0) {
    for (uint32_t i = 0; i < kLetters; ++i) candidates.emplace_back(static_cast<uint8_t>('a' + i), weights[i]);
  }
  if (working.uppercase != 0) {
    for (uint32_t i = 0; i < kLetters; ++i) candidates.emplace_back(static_cast<uint8_t>('A' + i), weights[i]);
  }
  if (working.digits != 0) {
    for (uint32_t i = 0; i < 10; ++i) candidates.emplace_back(static_cast<uint8_t>('0' + i), average);
  }
  for (uint8_t c : working.special_chars) {
    if (IsLower(c)) {
      candidates.emplace_back(c, weights[c - 'a']);
    } else if (IsUpper(c)) {
      candidates.emplace_back(c, weights[c - 'A']);
    } else {
      candidates.emplace_back(c, average);
    }
  }
  // Equal weights keep the order above.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  if (candidates.empty()) throw std::runtime_error("random_element_lf: Invalid container size");

  const uint32_t last = static_cast<uint32_t>(candidates.size() - 1);
  uint32_t index;
  if (working.lowercase == 0 && working.uppercase == 0) {
    index = random.Integer(last);
  } else {
    // The product leans towards 0: the least expected letters come first.
    index = RoundHalfUp(random.Product() * static_cast<float>(last));
  }
  return candidates[std::min(index, last)].first;
}

std::string GenerateOnce(const Cfg& cfg, RandomGenerator<float>& random) {
  if (cfg.max_length < cfg.min_length)
    throw std::runtime_error("Invalid pwlib::Cfg! min_length greater than max_length!");
  if (cfg.lowercase == 0 && cfg.uppercase == 0 && cfg.digits == 0 && cfg.special_chars.empty())
    throw std::runtime_error("Invalid pwlib::Cfg! emtpy characters set!");

  const uint32_t length = cfg.min_length + random.Integer(cfg.max_length - cfg.min_length);
  Cfg working = cfg;
  UsedClasses used;
  std::string password;
  password.reserve(length);
  for (uint32_t position = 0; position < length; ++position) {
    PositionClasses(cfg, working, used, length - position, random);
    const uint8_t c = RandomElement(working, password, random);
    MarkUsed(c, used);
    password.push_back(static_cast<char>(c));
  }
  return password;
}

std::string GenerateChecked(const Cfg& cfg, RandomGenerator<float>& random) {
  const bool check = cfg.check_strength && cfg.max_length >= 8 && cfg.lowercase != 0 && cfg.uppercase != 0 &&
                     cfg.digits != 0;
  if (!check) return GenerateOnce(cfg, random);
  std::string password;
  for (int attempt = 0; attempt < 7; ++attempt) {
    password = GenerateOnce(cfg, random);
    if (EstimateStrength(password) <= 1) break;
  }
  return password;
}

// ---- strength ----

// The largest average code over the model's distances (1.5 for a distance
// without pairs).
double ModelScore(detail::Model model, uint32_t distances, const std::string& letters) {
  double best = 0.0;
  for (uint32_t k = 0; k < distances; ++k) {
    uint64_t sum = 0;
    uint64_t count = 0;
    for (size_t i = 0; i + 1 + k < letters.size(); ++i) {
      sum += detail::LetterCode(model, k, L(letters[i]), L(letters[i + 1 + k]));
      ++count;
    }
    const double score = count == 0 ? 1.5 : static_cast<double>(sum) / static_cast<double>(count);
    best = std::max(best, score);
  }
  return best;
}

enum class Kind { Letter, Digit, Other, High };

Kind KindOf(char16_t unit) {
  const uint8_t low = static_cast<uint8_t>(unit & 0xFF);
  if (IsLower(low) || IsUpper(low)) return Kind::Letter;
  if (IsDigit(low)) return Kind::Digit;
  return low < 0x80 ? Kind::Other : Kind::High;
}

}  // namespace

// ---- RandomGenerator<float> ----

RandomGenerator<float>::RandomGenerator() {
  if (Calls().open(&m_algorithm, win32::BCRYPT_RNG_ALGORITHM, nullptr, 0) != win32::STATUS_SUCCESS) {
    m_algorithm = nullptr;
    throw Error("BCryptOpenAlgorithmProvider failed");
  }
}

RandomGenerator<float>::~RandomGenerator() { Calls().close(m_algorithm, 0); }

float RandomGenerator<float>::Uniform() {
  uint8_t bytes[4] = {};
  if (Calls().gen_random(m_algorithm, bytes, sizeof bytes, 0) != win32::STATUS_SUCCESS)
    throw Error("BCryptGenRandom failed");
  uint32_t r;
  std::memcpy(&r, bytes, sizeof r);
  return static_cast<float>(r) * 0x1p-32f;
}

uint32_t RandomGenerator<float>::Integer(uint32_t n) { return RoundHalfUp(Uniform() * static_cast<float>(n)); }

float RandomGenerator<float>::Product() {
  const float a = Uniform();
  const float b = Uniform();
  return a * b;
}

// ---- the interface ----

std::string GeneratePassword(const Cfg& cfg) {
  RandomGenerator<float> random;
  return GenerateChecked(cfg, random);
}

uint32_t EstimateStrength(std::string_view password) {
  const std::string letters = detail::LettersOnly(password);
  std::u16string wide;
  try {
    const oru::string16_t converted = text_utils::Utf8ToUtf16(oru::string8_t(password.data(), password.size()));
    wide.assign(converted.data(), converted.size());
  } catch (...) {
    wide.clear();
  }

  const double m = std::max(ModelScore(detail::Model::A, 4, letters), ModelScore(detail::Model::B, 3, letters));
  const size_t n = wide.size();
  double d;
  if (n == 0) {
    d = 0.01;
  } else if (n < 80) {
    d = std::log(static_cast<double>(n)) / std::log(static_cast<double>(11 - n / 10));
  } else {
    d = std::log(static_cast<double>(n));
  }
  const double f = detail::DiversityFactor(wide);

  uint32_t verdict;
  const double denominator = f * d;
  if (denominator <= 0.0) {
    verdict = 3;  // a one-character text: no length to speak of
  } else {
    const double r = m / denominator;
    verdict = r < 1.0 ? 0 : r < 1.5 ? 1 : r < 2.0 ? 2 : 3;
  }
  if (verdict <= 1 && password.size() < 8) verdict = 2;
  return verdict;
}

namespace detail {

void SetRngCalls(const RngCalls* calls) noexcept {
  g_calls.store(calls != nullptr ? calls : &kPlatformCalls, std::memory_order_release);
}

uint8_t LetterCode(Model model, uint32_t distance, uint32_t previous, uint32_t next) noexcept {
  if (previous >= kLetters || next >= kLetters) return 0;
  if (model == Model::A) return distance < kModelA.size() ? Get(kModelA[distance], previous, next) : 0;
  return distance < kModelB.size() ? Get(kModelB[distance], previous, next) : 0;
}

std::string LettersOnly(std::string_view text) {
  std::string letters;
  for (char c : text) {
    const uint8_t u = static_cast<uint8_t>(c);
    if (IsLower(u)) {
      letters.push_back(c);
    } else if (IsUpper(u)) {
      letters.push_back(static_cast<char>(u - 'A' + 'a'));
    }
  }
  return letters;
}

std::array<float, 26> NextLetterWeights(std::string_view text) {
  const std::string letters = LettersOnly(text);
  if (letters.empty()) return kInitialWeights;
  std::array<float, kLetters> weights{};
  const size_t count = letters.size();
  for (uint32_t k = 0; k < kModelA.size() && k < count; ++k) {
    const uint32_t previous = L(letters[count - 1 - k]);
    for (uint32_t j = 0; j < kLetters; ++j) {
      weights[j] += kValuesA[k][Get(kModelA[k], previous, j)];
      if (k < kModelB.size()) weights[j] += kValuesB[k][Get(kModelB[k], previous, j)];
    }
  }
  float sum = 0.0f;
  for (float w : weights) sum += w;
  if (sum > 0.0f) {
    for (float& w : weights) w /= sum;
  }
  return weights;
}

double DiversityFactor(std::u16string_view text) {
  const size_t n = text.size();
  if (n < 2) return 1.0;
  double s = 1.0;
  std::set<int32_t> steps;
  for (size_t i = 1; i < n; ++i) {
    const Kind a = KindOf(text[i - 1]);
    const Kind b = KindOf(text[i]);
    if (a != b) s += 0.04;
    if (a == Kind::Letter && b == Kind::Letter &&
        IsUpper(static_cast<uint8_t>(text[i - 1] & 0xFF)) != IsUpper(static_cast<uint8_t>(text[i] & 0xFF)))
      s += 0.01;
    const int32_t previous = static_cast<int8_t>(static_cast<uint8_t>(text[i - 1] & 0xFF));
    steps.insert(static_cast<int32_t>(text[i]) - previous);
  }
  const size_t step_count = n - 1;
  const size_t distinct = steps.size();
  double g;
  if (distinct <= 2) {
    g = 0.5;
  } else if (distinct < step_count / 2) {
    g = static_cast<double>(distinct) / static_cast<double>(step_count) + 0.5;
  } else {
    g = 1.1;
  }
  return std::min(s, g);
}

}  // namespace detail

}  // namespace pwlib
