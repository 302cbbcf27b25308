/*
 * The cheap tests on the click and the text run first, and only a banner click is parsed as a URL.
 */
#include "navigation.h"

#include <QUrl>

namespace singara::bar {

Navigation DecideNavigation(const QString& target, bool user_click, bool program_navigating,
                            const QString& banner_service) {
  // With an empty service just the path would be left to match, so any host's bg.cgi would count
  // as the banner.
  if (program_navigating || !user_click || banner_service.isEmpty()) return Navigation::kStay;
  if (!target.contains(banner_service + QStringLiteral("/cgi-bin/bg.cgi"))) return Navigation::kStay;
  const QUrl url(target, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty())
    return Navigation::kRefuse;
  return Navigation::kOpenOutside;
}

}  // namespace singara::bar
