#pragma once
// The host's own texts, as the page shows them or looks for them; tests/unit/host_texts_test.cpp
// checks that every text the page looks for is in one of these.

#include <string>
#include <string_view>

namespace kovanta {

// ---- the session ----------------------------------------------------------------------------
// The one answer for a missing session; the page shows the sign-in view for it.
inline constexpr std::string_view kNoStoredSession = "Kayıtlı oturum yok.";
// The service's words for a session it no longer accepts, passed on as they come; the page
// looks for them to show the sign-in view.
inline constexpr std::string_view kSessionRefused = "Oturum geçersiz";
inline constexpr std::string_view kNoSessionToken = "Oturum anahtarı alınamadı.";
// The store is the desktop keyring here; after the colon come the store's own words.
inline constexpr std::string_view kStoreWriteFailed =
    "Masaüstü anahtarlığına oturum kaydedilemedi: ";
inline constexpr std::string_view kNoStore = "Kimlik kasası kullanılamıyor.";
inline constexpr std::string_view kProxyPathRefused = "İzin verilmeyen masaüstü API yolu";
inline constexpr std::string_view kMethodRefused = "İzin verilmeyen HTTP yöntemi";

// ---- the request helper ---------------------------------------------------------------------
inline constexpr std::string_view kRequestPathRefused = "İzin verilmeyen API yolu";
inline constexpr std::string_view kUnreachable = "Kovanta sunucusuna ulaşılamıyor.";
inline constexpr std::string_view kBodyUnreadable = "Sunucu yanıtı okunamadı.";
inline constexpr std::string_view kFailed = "İşlem başarısız.";

inline std::string unexpected_reply_text(long status) {
  return "Kovanta API beklenmeyen bir yanıt verdi (HTTP " + std::to_string(status) + ").";
}

// ---- the window commands --------------------------------------------------------------------
inline constexpr std::string_view kInvalidWindowAction = "Geçersiz pencere işlemi";

}  // namespace kovanta
