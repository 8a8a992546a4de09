/*
 * Turns one question from an AI feature into a schema-checked JSON answer, or into an error text
 * for the reader. ask() checks the system text and the sign-in first, then builds the envelope,
 * posts it through sendWithRetries() and reads the reply in turn: stop reason, text blocks, JSON,
 * schema. Each call keeps its working state in locals; the gateway itself holds the configuration,
 * the token source, a borrowed HTTP client and the options.
 */
#include "core/study/ai_gateway.h"

#include <chrono>
#include <random>
#include <thread>

namespace tomelin::study {

namespace {

std::string trimEnd(const std::string& text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string where(const std::string& path) { return path.empty() ? "the answer" : path; }

// The result points into `root` or `schema`, so both must outlive its use. Only one reference is
// followed, and null means a "$ref" that names nothing.
const Json* resolve(const Json& root, const Json& schema) {
  if (!schema.is_object() || !schema.contains("$ref") || !schema["$ref"].is_string()) return &schema;
  std::string ref = schema["$ref"];
  for (const char* prefix : {"#/$defs/", "#/definitions/"}) {
    std::string p = prefix;
    if (ref.rfind(p, 0) == 0) {
      // Cuts the leading "#/" and the closing slash: "#/$defs/" gives "$defs", so "#/$defs/part"
      // looks up root["$defs"]["part"].
      std::string section = p.substr(2, p.size() - 3);
      std::string name = ref.substr(p.size());
      if (root.contains(section) && root[section].contains(name)) return &root[section][name];
    }
  }
  return nullptr;
}

// Walks schema and value together and appends to `issues` instead of stopping at the first
// problem. A value of the wrong basic type ends its own branch, since its members could not be
// read. A schema without a known type accepts the value.
void check(const Json& root, const Json& schemaIn, const Json& value, const std::string& path,
           std::vector<std::string>& issues, int depth) {
  const Json* schema = resolve(root, schemaIn);
  if (!schema) {
    issues.push_back(where(path) + ": the schema has an unknown reference");
    return;
  }
  // Bounds the recursion; anything nested deeper than 64 levels adds no issue.
  if (depth > 64) return;
  // An enum decides alone: a "type" beside it is not looked at.
  if (schema->contains("enum")) {
    bool found = false;
    for (const auto& option : (*schema)["enum"]) found = found || option == value;
    if (!found) issues.push_back(where(path) + ": not one of the allowed values");
    return;
  }
  std::string type = schema->value("type", "");
  if (type == "object") {
    if (!value.is_object()) {
      issues.push_back(where(path) + ": expected an object");
      return;
    }
    if (schema->contains("required"))
      for (const auto& name : (*schema)["required"])
        if (!value.contains(name.get<std::string>()))
          issues.push_back((path.empty() ? "" : path + ".") + name.get<std::string>() + ": missing");
    Json properties = schema->value("properties", Json::object());
    // Members come in alphabetical order, which fixes the order of the issues in the error text.
    for (const auto& [name, item] : value.items()) {
      std::string at = (path.empty() ? "" : path + ".") + name;
      if (properties.contains(name)) check(root, properties[name], item, at, issues, depth + 1);
      else if (schema->contains("additionalProperties") && (*schema)["additionalProperties"] == false)
        issues.push_back(at + ": not expected");
    }
  } else if (type == "array") {
    if (!value.is_array()) {
      issues.push_back(where(path) + ": expected a list");
      return;
    }
    if (schema->contains("minItems") && value.size() < (*schema)["minItems"].get<size_t>())
      issues.push_back(where(path) + ": too few items");
    if (schema->contains("maxItems") && value.size() > (*schema)["maxItems"].get<size_t>())
      issues.push_back(where(path) + ": too many items");
    if (schema->contains("items"))
      for (size_t i = 0; i < value.size(); ++i)
        check(root, (*schema)["items"], value[i], path + "[" + std::to_string(i) + "]", issues, depth + 1);
  } else if (type == "string") {
    if (!value.is_string()) issues.push_back(where(path) + ": expected a text");
  } else if (type == "integer") {
    // A float without a fraction counts as whole: 2.0 passes, 1.5 is reported.
    if (!value.is_number_integer() && !(value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<int64_t>(value.get<double>()))))
      issues.push_back(where(path) + ": expected a whole number");
  } else if (type == "number") {
    if (!value.is_number()) issues.push_back(where(path) + ": expected a number");
  } else if (type == "boolean") {
    if (!value.is_boolean()) issues.push_back(where(path) + ": expected true or false");
  }
}

// The millisecond header wins; "retry-after: 20" gives 20000. A value that does not start with a
// number, such as an HTTP date, makes stod throw and counts as absent.
std::optional<int64_t> retryAfterMs(const net::HttpResponse& response) {
  auto header = [&](const char* name) -> std::optional<double> {
    auto it = response.headers.find(name);
    if (it == response.headers.end()) return std::nullopt;
    try {
      return std::stod(it->second);
    } catch (...) {
      return std::nullopt;
    }
  };
  if (auto ms = header("retry-after-ms")) return static_cast<int64_t>(*ms);
  if (auto s = header("retry-after")) return static_cast<int64_t>(*s * 1000);
  return std::nullopt;
}

// An explicit x-should-retry from the server overrules the status. Any other value of that header
// falls through to the rules below.
bool shouldRetry(const net::HttpResponse& response) {
  auto it = response.headers.find("x-should-retry");
  if (it != response.headers.end()) {
    if (it->second == "true") return true;
    if (it->second == "false") return false;
  }
  // Status 0 means no answer arrived; that is worth another try unless the request was cancelled.
  if (response.status == 0) return response.error != "cancelled";
  int s = response.status;
  return s == 408 || s == 409 || s == 429 || s >= 500;
}

}  // namespace

std::string featureName(AiFeature feature) {
  switch (feature) {
    case AiFeature::ToRead: return "toread";
    case AiFeature::Retain: return "retain";
    case AiFeature::Mastery: return "mastery";
  }
  return "";
}

std::string featureTail(AiFeature feature) {
  return feature == AiFeature::Retain ? "Try again on the next page." : "Please try again in a minute.";
}

static std::string incompleteText(AiFeature feature) {
  switch (feature) {
    case AiFeature::ToRead: return "The answer came back incomplete. Please try again.";
    case AiFeature::Retain: return "It came back incomplete. Try again on the next page.";
    case AiFeature::Mastery: return "It came back incomplete. Please try again.";
  }
  return "";
}

// The schema is passed twice because references are looked up from its root, however deep the walk
// has gone.
std::vector<std::string> schemaIssues(const Json& schema, const Json& value) {
  std::vector<std::string> issues;
  check(schema, schema, value, "", issues, 0);
  return issues;
}

// Only error types starting with "tomely_" have their message shown word for word, and that test
// comes before the 429 text. A body that is not JSON is simply skipped, as this parse does not
// throw.
std::string mapAiError(const net::HttpResponse& response, const std::string& tail) {
  if (response.status == 0) return "Could not reach Tomelin's AI. Check your internet connection.";
  Json body = Json::parse(response.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const Json& error = body["error"];
    if (error.contains("type") && error["type"].is_string() && error["type"].get<std::string>().rfind("tomely_", 0) == 0 &&
        error.contains("message") && error["message"].is_string())
      return error["message"].get<std::string>();
  }
  if (response.status == 429) return "The AI is busy right now. " + tail;
  return "The AI could not do it (" + std::to_string(response.status) + "). " + tail;
}

// The HTTP client is kept by reference, so it must outlive the gateway.
AiGateway::AiGateway(sync::CloudConfig config, TokenSource token, net::HttpClient& http, AiGatewayOptions options)
    : config_(std::move(config)), token_(std::move(token)), http_(http), options_(std::move(options)) {
  if (!options_.sleep)
    options_.sleep = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

Json AiGateway::requestBody(const Json& schema, const std::string& system, const std::string& user,
                            const std::string& effort) {
  return Json{{"model", kAiModel},
              {"max_tokens", kAiMaxTokens},
              {"output_config", {{"effort", effort}, {"format", {{"type", "json_schema"}, {"schema", schema}}}}},
              {"system", system},
              {"messages", Json::array({{{"role", "user"}, {"content", user}}})}};
}

net::HttpResponse AiGateway::sendWithRetries(const net::HttpRequest& request) {
  // One generator per thread, so concurrent calls need no lock around it.
  static thread_local std::mt19937 random{std::random_device{}()};
  net::HttpResponse response;
  // `attempt` counts the retries already made: with maxRetries 2 there are at most three sends.
  // The last response is returned whether it succeeded or not.
  for (int attempt = 0;; ++attempt) {
    response = http_.send(request);
    if (response.ok() || attempt >= options_.maxRetries || !shouldRetry(response)) return response;
    int64_t wait = -1;
    // A wait named by the server is followed only from 0 to 60000 ms; outside that range the
    // backoff below applies.
    if (auto after = retryAfterMs(response); after && *after >= 0 && *after <= 60000) wait = *after;
    if (wait < 0) {
      // The base doubles from 0.5 s up to 8 s and is then shortened by up to a quarter: the first
      // wait is 375 to 500 ms, the second 750 to 1000 ms.
      double seconds = std::min(0.5 * (1 << attempt), 8.0);
      double jitter = 1.0 - std::uniform_real_distribution<double>(0.0, 0.25)(random);
      wait = static_cast<int64_t>(seconds * jitter * 1000);
    }
    options_.sleep(wait);
  }
}

std::optional<Json> AiGateway::ask(AiFeature feature, const Json& schema, const std::string& system,
                                   const std::string& user, const std::string& effort) {
  // A missing guard is a mistake in the calling code, hence invalid_argument and not an AiError.
  // Trailing white space after the guard does not matter.
  if (!endsWith(trimEnd(system), kAiGuardEnding))
    throw std::invalid_argument("An AI system text must end with its guard sentence about the reader's material");
  // The token source is not asked when the cloud is not configured. The token read here serves all
  // retries of this call.
  std::optional<std::string> token = config_.configured() ? token_() : std::nullopt;
  if (!token || token->empty()) throw AiError(kAiSignIn);

  std::string tail = featureTail(feature);
  net::HttpRequest request;
  request.method = "POST";
  request.url = config_.url + "/functions/v1/ai/v1/messages";
  request.headers = {{"Authorization", "Bearer " + *token},
                     {"apikey", config_.key},
                     {"x-tomely-feature", featureName(feature)},
                     {"anthropic-version", "2023-06-01"},
                     {"anthropic-dangerous-direct-browser-access", "true"},
                     {"content-type", "application/json"},
                     {"accept", "application/json"}};
  request.body = requestBody(schema, system, user, effort).dump();
  request.timeoutMs = options_.timeoutMs;
  net::HttpResponse response = sendWithRetries(request);
  if (!response.ok()) throw AiError(mapAiError(response, tail));

  Json message = Json::parse(response.body, nullptr, false);
  // A successful status with a body that is not a JSON object is reported like a 502.
  if (!message.is_object()) throw AiError(mapAiError(net::HttpResponse{502, {}, "", ""}, tail));
  std::string stop = message.value("stop_reason", "");
  // Must come before the text check, because a refusal may carry no text and would then be
  // reported as incomplete.
  if (stop == "refusal") {
    if (feature == AiFeature::ToRead) throw AiError("Claude could not help with this one.");
    return std::nullopt;
  }
  // Joins the text blocks in order and skips other kinds; it stays empty when there was none.
  std::optional<std::string> text;
  if (message.contains("content") && message["content"].is_array())
    for (const auto& block : message["content"])
      if (block.is_object() && block.value("type", "") == "text" && block.contains("text") && block["text"].is_string()) {
        text = text.value_or("") + block["text"].get<std::string>();
      }
  // An answer cut off at the token limit is rejected even if it has text, so the reader hears
  // "incomplete" and not a complaint about invalid JSON.
  if (stop == "max_tokens" || !text || text->empty()) throw AiError(incompleteText(feature));

  Json parsed = Json::parse(*text, nullptr, false);
  std::vector<std::string> issues;
  if (parsed.is_discarded()) issues.push_back("the answer is not valid JSON");
  else issues = schemaIssues(schema, parsed);
  if (!issues.empty()) {
    std::string listed;
    // Lists at most five problems: seven issues give five of them and "; and 2 more".
    for (size_t i = 0; i < issues.size() && i < 5; ++i) listed += (i ? "; " : "") + issues[i];
    if (issues.size() > 5) listed += "; and " + std::to_string(issues.size() - 5) + " more";
    throw AiError("The AI's answer did not have the expected form: " + listed + ".");
  }
  return parsed;
}

}  // namespace tomelin::study
