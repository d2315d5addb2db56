#include "pool.h"

#include <algorithm>
#include <ctime>

#include "brask/cmd/kortan-gpu/job.h"
#include "brask/qd/parse_big.h"
#include "events.h"

namespace poolsim {
namespace {

// The share target as the "share_diff" number miners log; capped at 2^64-1.
uint64_t ShareDiff(const common::BigInt& target) {
  if (target <= 0) return 0;
  if (common::BitLength(target) > 64) return UINT64_MAX;
  return target.convert_to<uint64_t>();
}

void SetTarget(Session& s, const common::BigInt& v) {
  s.share_target_value = v;
  s.share_target = v.str();
}

}  // namespace

common::Result<std::unique_ptr<Pool>> Pool::Create(const Options& o, Stop* stop) {
  std::optional<common::BigInt> first = qd::ParseBig(o.share_target);
  if (!first) return common::Status::Error("bad share target: " + o.share_target);
  if (!o.block_target.empty() && !qd::ParseBig(o.block_target)) {
    return common::Status::Error("bad block target: " + o.block_target);
  }
  if (o.vardiff_mul < 1) return common::Status::Error("vardiff-mul must be at least 1");
  std::optional<common::BigInt> max;
  if (!o.vardiff_max.empty()) {
    max = qd::ParseBig(o.vardiff_max);
    if (!max) return common::Status::Error("bad vardiff-max: " + o.vardiff_max);
  }
  return std::unique_ptr<Pool>(new Pool(o, stop, *first, std::move(max)));
}

common::Status Pool::Advance() {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t n = next_number_;
  uint64_t height = opts_.height != 0 ? opts_.height : kFirstHeight + n - 1;
  common::Result<Template> t =
      MakeTemplate(n, height, opts_.block_target, static_cast<int64_t>(std::time(nullptr)));
  if (!t.ok()) return t.status();
  next_number_++;
  cur_ = std::make_shared<const Template>(std::move(t).value());
  Emit("newjob", NewJobFields(*cur_));
  return common::Status();
}

std::shared_ptr<const Template> Pool::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cur_;
}

Session Pool::NewSession() const {
  Session s;
  SetTarget(s, first_target_);
  return s;
}

Delivery Pool::JobFor(const Session& s) const {
  Delivery d;
  d.tmpl = current();
  d.share_target = s.share_target;
  d.share_diff = ShareDiff(s.share_target_value);
  kortan::Job j;
  j.JobID = d.tmpl->job_id;
  j.Height = d.tmpl->height;
  j.Header = d.tmpl->header_json;
  j.ShareTarget = d.share_target;
  j.BlockTarget = d.tmpl->block_target;
  j.ShareDiff = d.share_diff;
  // The header writer always gives an object, so encoding cannot fail; a
  // null job would still be a well-formed answer.
  common::Result<std::string> json = kortan::EncodeJob(j);
  d.json = json.ok() ? *json : "null";
  return d;
}

Outcome Pool::Submit(Session& s, const std::string& job_id, const std::string& nonce) {
  Outcome out;
  out.share_target = s.share_target;
  out.verdict = VerifyShare(*current(), s.share_target_value, job_id, nonce, opts_.block);
  if (!out.verdict.accepted) {
    rejected_++;
    return out;
  }
  if (out.verdict.block) blocks_++;
  if (opts_.vardiff > 0 && ++s.accepts >= opts_.vardiff) {
    s.accepts = 0;
    common::BigInt base = s.share_target_value < 1 ? common::BigInt(1) : s.share_target_value;
    common::BigInt raised = base * opts_.vardiff_mul;
    if (max_target_ && raised > *max_target_) raised = std::max(*max_target_, s.share_target_value);
    // A session already at the limit keeps its job: no retarget to send.
    if (raised != s.share_target_value) {
      SetTarget(s, raised);
      out.retarget = true;
    }
  }
  uint64_t total = ++accepted_;
  if (opts_.exit_shares > 0 && total >= static_cast<uint64_t>(opts_.exit_shares)) {
    stop_->Request("shares");
  }
  return out;
}

std::string NewJobFields(const Template& t) {
  // The header goes last: it is the only field that may hold blanks.
  return " id=" + t.job_id + " height=" + std::to_string(t.height) +
         " block_target=" + t.block_target + " header=" + t.header_json;
}

std::string JobFields(const Delivery& d) {
  return " id=" + d.tmpl->job_id + " height=" + std::to_string(d.tmpl->height) +
         " share_target=" + d.share_target + " block_target=" + d.tmpl->block_target +
         " share_diff=" + std::to_string(d.share_diff);
}

std::string SubmitFields(const std::string& job_id, const std::string& nonce, const Outcome& o) {
  const Verdict& v = o.verdict;
  std::string f =
      " job=" + Quote(job_id) + " nonce=" + Quote(nonce) + " share_target=" + o.share_target;
  f += v.accepted ? " result=accepted" : " result=rejected";
  f += v.block ? " block=true" : " block=false";
  if (!v.accepted) f += " error=" + Quote(v.error);
  if (v.det) f += " bits=" + Bits(*v.det) + " det=" + ShortG(*v.det);
  return f;
}

}  // namespace poolsim
