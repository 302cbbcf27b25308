/*
 * Maps the stored connection mode to a dialog option and back, with the [Proxy] section of the
 * settings file as the only state the two dialog functions share. Both cut the system's proxy into
 * name and port through SplitProxy and store through Write, which fixes the section name.
 */
#include "proxy_rules.h"

#include "Module_IniFunc.h"

namespace singara::bar {

namespace {

void Write(const QString& file, const char* key, const QString& value) {
  Write_Setting(file, QStringLiteral("Proxy"), QString::fromLatin1(key), value);
}

}  // namespace

void SplitProxy(const QString& value, QString* name, QString* port) {
  const qsizetype bracket = value.lastIndexOf(u']');
  const qsizetype colon = value.lastIndexOf(u':');
  // Several colons without a bracket mean a bare IPv6 address, whose last colon starts no port:
  // "::1" stays whole, while "proxy:3128" is split.
  const bool bare_ipv6 = bracket < 0 && value.count(u':') > 1;
  if (colon < 0 || colon < bracket || bare_ipv6) {
    *name = value;
    port->clear();
    return;
  }
  *name = value.left(colon);
  *port = value.mid(colon + 1);
}

ProxyChoice Proxy_Form_Load(const QString& settings_file, const QString& system_proxy) {
  // The fallback text matches neither known mode, so a missing entry takes the same path as an
  // unknown one and is settled by the system's proxy.
  const QString type = Read_Setting(settings_file, QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                                    QStringLiteral("First start"));
  ProxyChoice c;
  if (type == QLatin1String("Direct")) {
    c.option = 0;
  } else if (type == QLatin1String("Specific")) {
    c.option = 2;
    c.name = Read_Setting(settings_file, QStringLiteral("Proxy"), QStringLiteral("ProxyName"), QString());
    c.port = Read_Setting(settings_file, QStringLiteral("Proxy"), QStringLiteral("ProxyPort"), QString());
  } else if (!system_proxy.isEmpty()) {
    SplitProxy(system_proxy, &c.name, &c.port);
    Write(settings_file, "ConnectionType", QStringLiteral("IE"));
    c.option = 1;
  } else {
    Write(settings_file, "ConnectionType", QStringLiteral("Direct"));
    c.option = 0;
  }
  return c;
}

ProxyChoice Proxy_Form_OK(const QString& settings_file, const ProxyChoice& chosen,
                          const QString& system_proxy) {
  ProxyChoice c = chosen;
  switch (chosen.option) {
    case 1:
      if (!system_proxy.isEmpty()) {
        SplitProxy(system_proxy, &c.name, &c.port);
        Write(settings_file, "ConnectionType", QStringLiteral("IE"));
        Write(settings_file, "ProxyName", c.name);
        Write(settings_file, "ProxyPort", c.port);
      } else {
        // Clearing the whole choice drops the dialog's name and port too, so the returned state
        // agrees with the emptied settings.
        c = ProxyChoice{};
        Write(settings_file, "ConnectionType", QStringLiteral("Direct"));
        Write(settings_file, "ProxyName", QString());
        Write(settings_file, "ProxyPort", QString());
      }
      break;
    case 2:
      Write(settings_file, "ConnectionType", QStringLiteral("Specific"));
      Write(settings_file, "ProxyName", c.name);
      Write(settings_file, "ProxyPort", c.port);
      break;
    default:
      c.option = 0;
      // Only the mode is written: ProxyName and ProxyPort stay in the file as they were, and c
      // keeps the dialog's texts.
      Write(settings_file, "ConnectionType", QStringLiteral("Direct"));
      break;
  }
  return c;
}

}  // namespace singara::bar
