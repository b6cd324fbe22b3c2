#pragma once
// Map functions of the CouchDB window run as temporary views: the map
// function of the query editor and the number of rows a view gives (the rows
// of a view batch after batch: common/http/couchdb_pages.h).
#include "common/core/call_runner.h"
#include "common/http/couchdb_pages.h"
#include "common/http/couchdb_rest.h"
#include "common/http/http_client.h"

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace kelvara {

using Json = nlohmann::ordered_json;

// The map function to run from the query editor's text (its selection when
// there is one): trimmed, line breaks kept (a "//" comment ends at its line);
// the default map function when nothing is left.
QString mapFunctionFromText(const QString &text);

// The number after the first "limit=" (any case) up to the next "&", when it
// reads as a number above 0; 0 otherwise.
double limitParameter(const QString &parameters);

// The view query parameters without "include_docs" (a count reduces, and
// documents cannot be included in a reduced view), trimmed.
QString countParameters(const QString &parameters);

// The number of rows the map function gives with the parameters: the
// parameters' own limit when they have one; else, without parameters, the
// view's "total_rows" (the loads then use the same view index); else the
// rows the "_count" reduce counts.  0 after any failure (the error box has
// been shown).
// view: a temporary view of the same map function kept for several queries;
// a count of the whole view queries it instead of storing a view of its own.
double getCoachRecCount(HttpClient &client, const QString &database, const QString &mapFunction,
                        const QString &parameters, CouchTempView *view = nullptr);

} // namespace kelvara
