// Debian's apache2 on 127.0.0.1 serving git http-backend behind basic
// authentication, over HTTP and (where mod_ssl and openssl are there) HTTPS
// with a certificate made by the test. Its configuration, password file,
// logs and repositories live in one directory of the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sync_support.h"
#include "testutil.h"

namespace synctest {

class ApacheServer : public ServerProcess {
 public:
  static constexpr const char *kApache = "/usr/sbin/apache2";
  static constexpr const char *kModules = "/usr/lib/apache2/modules";
  static constexpr const char *kBackend = "/usr/lib/git-core/git-http-backend";

  // dir: the server's directory; its repositories go in dir/repos.
  explicit ApacheServer(const std::string &dir) : dir_(dir) {}

  // Why apache cannot run here, or "" when it can.
  std::string unavailable() const {
    if (access(kApache, X_OK) != 0) return "apache2 is not installed";
    if (access(kBackend, X_OK) != 0) return "git http-backend is not installed";
    for (const char *m : {"mod_cgi", "mod_alias", "mod_env", "mod_auth_basic", "mod_authn_file",
                          "mod_authz_user", "mod_mpm_prefork"})
      if (access((std::string(kModules) + "/" + m + ".so").c_str(), R_OK) != 0)
        return std::string("apache2 lacks ") + m;
    // As root apache runs its CGIs as www-data, which must reach the
    // repositories through every directory above them.
    if (geteuid() == 0) {
      if (testutil::sh("id -u www-data 2>/dev/null").empty()) return "no www-data account";
      for (std::string d = dir_; d.size() > 1; d = d.substr(0, d.rfind('/'))) {
        struct stat st;
        if (d.rfind('/') == 0) break;
        std::string parent = d.substr(0, d.rfind('/'));
        if (stat(parent.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
          return "www-data cannot reach " + parent;
      }
    }
    return "";
  }

  // Starts apache with user:password in its password file. False when it
  // did not listen.
  bool start(const std::string &user, const std::string &password) {
    const std::string q = testutil::shq(dir_);
    if (testutil::sh("mkdir -p " + q + "/repos && chmod 0711 " + q + " && chmod 0777 " + q +
                     "/repos && echo ok") != "ok\n")
      return false;
    // A {SHA} line: what htpasswd -s writes, made here so apache2-utils is
    // not needed.
    std::string sha = trim(testutil::sh("printf %s " + testutil::shq(password) +
                                                  " | openssl dgst -sha1 -binary | base64"));
    if (sha.empty()) return false;
    testutil::write_file(dir_ + "/htpasswd", user + ":{SHA}" + sha + "\n");
    testutil::sh("chmod 0644 " + q + "/htpasswd");
    port_ = free_port();
    https_port_ = make_certificate() ? free_port() : 0;
    testutil::write_file(dir_ + "/httpd.conf", config());
    return run({kApache, "-X", "-f", dir_ + "/httpd.conf"}, nullptr, "") &&
           (!https_port_ || can_connect_soon(https_port_));
  }

  // A bare repository under the server's root that its CGIs may write.
  std::string make_repo(const std::string &name) const {
    const std::string path = dir_ + "/repos/" + name;
    testutil::sh("git init -q --bare --shared=0777 " + testutil::shq(path) + " && chmod -R a+rwX " +
                 testutil::shq(path));
    return path;
  }
  std::string url(const std::string &repo) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/git/" + repo;
  }
  // "" when HTTPS is not served (no mod_ssl or no openssl).
  std::string https_url(const std::string &repo) const {
    return https_port_ ? "https://127.0.0.1:" + std::to_string(https_port_) + "/git/" + repo : "";
  }
  std::string ca_file() const { return dir_ + "/cert.pem"; }
  std::string error_log() const { return testutil::read_file(dir_ + "/error.log"); }

 private:
  bool make_certificate() {
    if (access((std::string(kModules) + "/mod_ssl.so").c_str(), R_OK) != 0) return false;
    const std::string q = testutil::shq(dir_);
    return testutil::sh("cd " + q + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                        "-keyout key.pem -out cert.pem >/dev/null 2>&1 && chmod 0644 key.pem "
                        "cert.pem && echo ok") == "ok\n";
  }
  bool can_connect_soon(int port) const {
    for (int i = 0; i < 200; i++) {
      if (can_connect(port)) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  std::string config() const {
    std::string m = std::string(kModules) + "/";
    std::string c = "ServerRoot " + dir_ + "\nServerName 127.0.0.1\nListen 127.0.0.1:" +
                    std::to_string(port_) + "\nPidFile " + dir_ + "/httpd.pid\nErrorLog " + dir_ +
                    "/error.log\nMutex file:" + dir_ + "\n";
    for (const char *mod : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "auth_basic",
                            "authz_user", "alias", "env", "cgi"})
      c += std::string("LoadModule ") + mod + "_module " + m + "mod_" + mod + ".so\n";
    if (geteuid() == 0) c += "User www-data\nGroup www-data\n";
    // The repositories belong to the test's user; the CGI may be another.
    c += "SetEnv GIT_PROJECT_ROOT " + dir_ + "/repos\nSetEnv GIT_HTTP_EXPORT_ALL 1\n"
         "SetEnv GIT_CONFIG_COUNT 1\nSetEnv GIT_CONFIG_KEY_0 safe.directory\n"
         "SetEnv GIT_CONFIG_VALUE_0 *\n"
         "ScriptAlias /git/ " + std::string(kBackend) + "/\n"
         "<Location /git/>\n  AuthType Basic\n  AuthName wiki\n  AuthUserFile " + dir_ +
         "/htpasswd\n  Require valid-user\n</Location>\n";
    if (https_port_) {
      c += "LoadModule ssl_module " + m + "mod_ssl.so\nListen 127.0.0.1:" +
           std::to_string(https_port_) + "\n<VirtualHost 127.0.0.1:" + std::to_string(https_port_) +
           ">\n  SSLEngine on\n  SSLCertificateFile " + dir_ + "/cert.pem\n  SSLCertificateKeyFile " +
           dir_ + "/key.pem\n</VirtualHost>\n";
    }
    return c;
  }

  std::string dir_;
  int https_port_ = 0;
};

}  // namespace synctest
