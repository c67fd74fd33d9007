// Texts shared by several commands of this subsystem.
#pragma once

#include <string_view>

namespace hvn {

inline constexpr std::string_view kNeedPairing = "페어링이 필요합니다.";
inline constexpr std::string_view kNeedLogin = "로그인이 필요합니다.";
inline constexpr std::string_view kPathRefused = "허용되지 않은 경로입니다.";
inline constexpr std::string_view kParseFailed = "응답 파싱 실패: ";

}  // namespace hvn
