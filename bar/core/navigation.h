// What the bar's site browser does with a navigation.
//
// The bar shows the regional site's bar page. A click by the user on the banner (a target that
// contains the banner service's address + "/cgi-bin/bg.cgi", compared case-sensitively, in the
// same window or a new one) does not navigate the bar: the target opens in the default browser
// — provided it is an http or https address; any other scheme (file:, javascript:, …) is
// refused outright. The program's own navigations (the bar page, its reloads) and every other
// navigation stay in the bar.
//
// Thread safety: a pure function.
#pragma once

#include <QString>

namespace singara::bar {

enum class Navigation { kStay, kOpenOutside, kRefuse };

Navigation DecideNavigation(const QString& target, bool user_click, bool program_navigating,
                            const QString& banner_service);

}  // namespace singara::bar
