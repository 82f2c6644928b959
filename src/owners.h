// SPDX-License-Identifier: ISC
// RAII owners for the platform's C resources, so that every path of a
// handler or a child releases what it took; the retry of a call that a
// signal cut short; and the wait that releases a child. One of each for the
// whole tree: the development host, the tests and the benchmarks use these
// too.
#ifndef FOTA_OWNERS_H
#define FOTA_OWNERS_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <json-c/json.h>

extern "C" {
#include <libubox/blob.h>
}

struct json_put {
	void operator()(json_object *obj) const { json_object_put(obj); }
};

// One json-c reference.
using json_ref = std::unique_ptr<json_object, json_put>;

// Hands value's reference to obj under key; on failure the value is released.
inline bool json_add_member(json_object *obj, const char *key, json_object *value)
{
	if (json_object_object_add_ex(obj, key, value, 0) == 0)
		return true;
	json_object_put(value);
	return false;
}

struct free_deleter {
	void operator()(void *block) const { free(block); }
};

// A block from malloc, or from a function that hands one over (blob_memdup,
// blobmsg_format_json), freed with free.
template <typename T>
using malloced = std::unique_ptr<T, free_deleter>;

// Resizes block as realloc does: false, with the block as it was, when
// memory ran out.
template <typename T>
inline bool reallocate(malloced<T> &block, size_t bytes)
{
	void *grown = realloc(block.get(), bytes);
	if (!grown)
		return false;
	// The old block is realloc's: let go of it without freeing it.
	static_cast<void>(block.release());
	block.reset(static_cast<T *>(grown));
	return true;
}

// A blob buffer, freed when it goes out of scope. It starts zeroed, as
// blob_buf_init requires; whoever fills it calls blob_buf_init first, and
// may do so again to reuse it.
class blob_buffer {
public:
	blob_buffer() = default;
	~blob_buffer() { blob_buf_free(&buf_); }
	blob_buffer(const blob_buffer &) = delete;
	blob_buffer &operator=(const blob_buffer &) = delete;
	// The buffer's memory is on the heap, never inside buf_, so the struct
	// moves as it is; the one moved from is left zeroed, as a new one.
	blob_buffer(blob_buffer &&other) noexcept : buf_(other.buf_) { other.buf_ = {}; }
	blob_buffer &operator=(blob_buffer &&other) noexcept
	{
		if (this != &other) {
			blob_buf_free(&buf_);
			buf_ = other.buf_;
			other.buf_ = {};
		}
		return *this;
	}

	struct blob_buf *get() { return &buf_; }
	struct blob_attr *head() const { return buf_.head; }

private:
	struct blob_buf buf_ {};
};

// An open descriptor, closed when its owner goes. The close keeps errno, so
// that a failure reported after it is still the failure's own.
class unique_fd {
public:
	unique_fd() = default;
	explicit unique_fd(int fd) : fd_(fd) {}
	~unique_fd() { reset(); }
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
	unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
	unique_fd &operator=(unique_fd &&other) noexcept
	{
		reset(other.release());
		return *this;
	}

	int get() const { return fd_; }
	explicit operator bool() const { return fd_ >= 0; }
	// Hands the descriptor on, for a close whose result counts.
	int release()
	{
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}
	void reset(int fd = -1)
	{
		if (fd_ >= 0) {
			const int saved = errno;
			close(fd_);
			errno = saved;
		}
		fd_ = fd;
	}

private:
	int fd_ = -1;
};

// Both ends of a pipe, neither inherited by a program that is executed.
struct pipe_ends {
	// flags beside O_CLOEXEC, such as O_NONBLOCK; false with errno set.
	bool open(int flags = 0)
	{
		int fds[2];
		if (pipe2(fds, O_CLOEXEC | flags) != 0)
			return false;
		read.reset(fds[0]);
		write.reset(fds[1]);
		return true;
	}

	unique_fd read;
	unique_fd write;
};

// Calls call with arguments again for as long as a signal cuts it short
// (-1 with EINTR), as TEMP_FAILURE_RETRY does: a host's handlers need not
// have SA_RESTART. Only for a call that can simply be made again (read,
// write, poll, waitpid), never close, whose descriptor is gone whatever it
// returns.
template <typename Result, typename... Parameters, typename... Arguments>
inline Result retry_on_interrupt(Result (*call)(Parameters...), Arguments... arguments)
{
	Result result;
	do
		result = call(arguments...);
	while (result == -1 && errno == EINTR);
	return result;
}

// waitpid for pid, blocking: pid, or -1 with errno set.
inline pid_t reap_child(pid_t pid, int *status)
{
	return retry_on_interrupt(waitpid, pid, status, 0);
}

#endif
