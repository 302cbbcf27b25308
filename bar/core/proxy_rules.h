// The connection dialog's rules (Proxy_Form), without the dialog.
//
// The load rule picks the option from [Proxy] ConnectionType ("Direct" 0, "Specific" 2 with the
// stored name and port; anything else: "IE" 1 with the system's proxy when it has one, else
// "Direct" 0, written back). OK writes the chosen mode. The system's proxy is host:port as the
// platform's own proxy setting gives it for the main site (http_proxy and friends; a user and a
// password in it are never shown or stored).
//
// Thread safety: the user-interface thread (settings file writes).
#pragma once

#include <QString>

namespace singara::bar {

struct ProxyChoice {
  int option = 0;  // Option1 index
  QString name;    // Text1
  QString port;    // Text2
  bool texts_enabled() const { return option == 2; }
};

// Splits "host:port" into name and port: the port after the last ":" outside brackets
// ("[::1]:3128" gives "[::1]" and "3128"); without one, the whole text and "".
void SplitProxy(const QString& value, QString* name, QString* port);

// Proxy_Form's load: reads (and for the system option writes) [Proxy] of `settings_file`.
ProxyChoice Proxy_Form_Load(const QString& settings_file, const QString& system_proxy);

// Proxy_Form's OK with the dialog's state; returns the state the dialog is left in.
ProxyChoice Proxy_Form_OK(const QString& settings_file, const ProxyChoice& chosen,
                          const QString& system_proxy);

}  // namespace singara::bar
