#!/usr/bin/env bash
# Installs node-odbc (the npm package "odbc") into FOLDER/node_modules, built from its source
# against unixODBC and the headers of the machine's Node.js: node-gyp reads them from
# /usr/include/node and node-pre-gyp never looks for a prebuilt binary, so nothing but the npm
# registry is reached. A package already built there is kept.
#
#   install_node_odbc.sh FOLDER
set -euo pipefail
folder=${1:?usage: install_node_odbc.sh FOLDER}
version=2.6.0
binding=$folder/node_modules/odbc/lib/bindings
installed=$folder/node_modules/odbc/package.json
if [[ -f $installed ]] && grep -q "\"version\": \"$version\"" "$installed" &&
   [[ -n $(find "$binding" -name odbc.node 2>/dev/null) ]]; then
  exit 0
fi
mkdir -p "$folder"
# The sanitizer runtime of the driver's tests is no part of this build.
unset LD_PRELOAD
export npm_config_nodedir=/usr npm_config_build_from_source=true npm_config_audit=false \
  npm_config_fund=false npm_config_update_notifier=false npm_config_loglevel=error
npm install --prefix "$folder" --no-save --no-package-lock --foreground-scripts "odbc@$version" \
  >"$folder/npm-install.log" 2>&1 || {
  tail -n 40 "$folder/npm-install.log" >&2
  echo "install_node_odbc: npm install odbc@$version failed" >&2
  exit 1
}
[[ -n $(find "$binding" -name odbc.node 2>/dev/null) ]] || {
  echo "install_node_odbc: no odbc.node was built" >&2
  exit 1
}
