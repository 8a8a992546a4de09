-- The cloud side of Tomelin: accounts, one mirror table per synced local table, the two procedures the
-- sync engine calls, and the `books` file bucket. Every statement can run again on an existing database,
-- so the server applies this file at each start.
--
-- Access: requests run as the role `authenticated` with the caller's user id in the setting
-- `request.jwt.sub` (set per transaction by the server). Row-level security on every table compares
-- `auth.uid()` with the row's `user_id`, so a request can only ever see and change its own rows, whatever
-- the server code asks for.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin;
  end if;
  -- The role the server logs in as for requests: it can only become `authenticated`.
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end
$$;
grant authenticated to authenticator;

create schema if not exists auth;
create schema if not exists storage;
revoke all on schema auth from public;
revoke all on schema storage from public;
grant usage on schema auth to authenticated;
grant usage on schema storage to authenticated;
grant usage on schema public to authenticated;

-- The signed-in user of the current request, or null.
create or replace function auth.uid() returns uuid
language sql stable
as $$ select nullif(current_setting('request.jwt.sub', true), '')::uuid $$;
grant execute on function auth.uid() to authenticated;

-- Accounts. Only the server's own connection reaches these tables; `authenticated` has no grant on them.
create table if not exists auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null unique,
  password_hash text not null,          -- Argon2id, salted (libsodium's crypto_pwhash_str)
  user_metadata jsonb not null default '{}',
  email_confirmed_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users(id) on delete cascade,
  created_at timestamptz not null default now()
);
create table if not exists auth.refresh_tokens (
  token_hash text primary key,          -- SHA-256 of the token; the token itself is never stored
  session_id uuid not null references auth.sessions(id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);

-- Tolerant reading of a client timestamp: null when empty or not a time.
create or replace function public.try_timestamp(value text) returns timestamptz
language plpgsql immutable
as $$
begin
  if value is null or value = '' then return null; end if;
  return value::timestamptz;
exception when others then
  return null;
end
$$;

-- Sets server_updated_at on every insert and update.
create or replace function public.touch_server_updated_at() returns trigger
language plpgsql
as $$
begin
  new.server_updated_at := clock_timestamp();
  return new;
end
$$;

create table if not exists public.books (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  id text not null,
  title text not null default '',
  author text not null default '',
  genre text not null default '',
  genre_is_manual boolean not null default false,
  format text not null default '',
  file_name text not null default '',
  file_hash text not null default '',
  file_size bigint not null default 0,
  storage_path text,
  cover_data text,
  total_pages bigint,
  section_chars text,
  finished_at text,
  last_opened_at text,
  added_at text,
  updated_at text,
  deleted_at text,
  shelf_position bigint,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, id)
);
create table if not exists public.reading_positions (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  book_id text not null,
  cfi text not null default '',
  page bigint not null default 0,
  updated_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, book_id)
);
create table if not exists public.goal_log (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  effective_date text not null,
  pages bigint not null default 0,
  updated_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, effective_date)
);
create table if not exists public.settings (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  key text not null,
  value text not null default '',
  updated_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, key)
);
create table if not exists public.shelves (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  id text not null,
  name text not null default '',
  sort_order bigint not null default 0,
  manual_order boolean not null default false,
  user_created boolean not null default false,
  updated_at text,
  deleted_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, id)
);
create table if not exists public.highlights (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  id text not null,
  book_id text not null default '',
  anchor text not null default '',
  color text not null default '',
  text text not null default '',
  page bigint not null default 0,
  sort_key bigint not null default 0,
  created_at text,
  updated_at text,
  deleted_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, id)
);
create table if not exists public.focus_time (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  local_date text not null,
  device_id text not null,
  kind text not null,
  seconds bigint not null default 0,
  updated_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, local_date, device_id, kind)
);
create table if not exists public.reading_time (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  book_id text not null,
  local_date text not null,
  device_id text not null,
  seconds bigint not null default 0,
  updated_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, book_id, local_date, device_id)
);
create table if not exists public.page_time (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  book_id text not null,
  page bigint not null,
  device_id text not null,
  seconds bigint not null default 0,
  updated_at text,
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, book_id, page, device_id)
);
create table if not exists public.pages_read (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  book_id text not null,
  page bigint not null,
  read_at text,
  local_date text not null default '',
  device_id text not null default '',
  server_updated_at timestamptz not null default clock_timestamp(),
  unique (user_id, book_id, page)
);

do $$
declare
  t text;
begin
  foreach t in array array['books', 'reading_positions', 'goal_log', 'settings', 'shelves', 'highlights',
                           'focus_time', 'reading_time', 'page_time', 'pages_read']
  loop
    execute format('create index if not exists %I on public.%I (user_id, server_updated_at)',
                   t || '_pull', t);
    execute format('drop trigger if exists touch_server_updated_at on public.%I', t);
    execute format('create trigger touch_server_updated_at before insert or update on public.%I '
                   'for each row execute function public.touch_server_updated_at()', t);
    execute format('alter table public.%I enable row level security', t);
    execute format('alter table public.%I force row level security', t);
    execute format('revoke all on public.%I from public', t);
    execute format('grant select, insert, update, delete on public.%I to authenticated', t);
    execute format('drop policy if exists own_select on public.%I', t);
    execute format('drop policy if exists own_insert on public.%I', t);
    execute format('drop policy if exists own_update on public.%I', t);
    execute format('drop policy if exists own_delete on public.%I', t);
    execute format('create policy own_select on public.%I for select to authenticated '
                   'using (user_id = auth.uid())', t);
    execute format('create policy own_insert on public.%I for insert to authenticated '
                   'with check (user_id = auth.uid())', t);
    execute format('create policy own_update on public.%I for update to authenticated '
                   'using (user_id = auth.uid()) with check (user_id = auth.uid())', t);
    execute format('create policy own_delete on public.%I for delete to authenticated '
                   'using (user_id = auth.uid())', t);
  end loop;
end
$$;

-- Page rows from a device: a page the account lacks is added; where the account holds a later first
-- reading, the earlier incoming one replaces it. Runs with the caller's rights, so row security applies.
create or replace function public.merge_pages_read(rows jsonb) returns void
language plpgsql security invoker
as $$
begin
  if auth.uid() is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  insert into public.pages_read as p (user_id, book_id, page, read_at, local_date, device_id)
  select distinct on (r.book_id, r.page)
         auth.uid(), r.book_id, r.page, r.read_at, coalesce(r.local_date, ''), coalesce(r.device_id, '')
    from jsonb_to_recordset(coalesce(rows, '[]'::jsonb))
         as r(book_id text, page bigint, read_at text, local_date text, device_id text)
   where r.book_id is not null and r.page is not null
   order by r.book_id, r.page, public.try_timestamp(r.read_at) asc nulls last
  on conflict (user_id, book_id, page) do update
     set read_at = excluded.read_at, local_date = excluded.local_date, device_id = excluded.device_id
   where public.try_timestamp(excluded.read_at) is not null
     and (public.try_timestamp(p.read_at) is null
          or public.try_timestamp(p.read_at) > public.try_timestamp(excluded.read_at));
end
$$;

-- After a statistics reset: removes the account's readings and time rows from before the reset time held
-- in its `stats_reset_at` setting. Runs with the caller's rights.
create or replace function public.apply_stats_reset() returns void
language plpgsql security invoker
as $$
declare
  reset_at timestamptz;
begin
  if auth.uid() is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  select public.try_timestamp(value) into reset_at
    from public.settings where user_id = auth.uid() and key = 'stats_reset_at';
  if reset_at is null then return; end if;
  delete from public.pages_read
   where user_id = auth.uid() and coalesce(public.try_timestamp(read_at) < reset_at, true);
  delete from public.reading_time
   where user_id = auth.uid() and coalesce(public.try_timestamp(updated_at) < reset_at, true);
  delete from public.page_time
   where user_id = auth.uid() and coalesce(public.try_timestamp(updated_at) < reset_at, true);
  delete from public.focus_time
   where user_id = auth.uid() and coalesce(public.try_timestamp(updated_at) < reset_at, true);
end
$$;
revoke all on function public.merge_pages_read(jsonb) from public;
revoke all on function public.apply_stats_reset() from public;
grant execute on function public.merge_pages_read(jsonb) to authenticated;
grant execute on function public.apply_stats_reset() to authenticated;

-- File buckets and their objects. The bytes live on the server's disk under the object's id; the name
-- ("<user id>/<book id>.<format>") exists only here, so a name can never point the server at another file.
create table if not exists storage.buckets (
  id text primary key,
  file_size_limit bigint not null
);
insert into storage.buckets (id, file_size_limit) values ('books', 209715200) on conflict (id) do nothing;

create table if not exists storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null references storage.buckets(id),
  name text not null,
  owner uuid not null default auth.uid() references auth.users(id) on delete cascade,
  size bigint not null default 0,
  content_type text not null default 'application/octet-stream',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (bucket_id, name),
  check (name !~ '(^|/)\.\.?(/|$)' and name !~ '^/' and name !~ '//' and name !~ '\\')
);
alter table storage.objects enable row level security;
alter table storage.objects force row level security;
revoke all on storage.objects from public;
revoke all on storage.buckets from public;
grant select on storage.buckets to authenticated;
grant select, insert, update, delete on storage.objects to authenticated;

-- The `books` bucket: a user reaches only objects whose first path segment is their own id.
drop policy if exists books_own_select on storage.objects;
drop policy if exists books_own_insert on storage.objects;
drop policy if exists books_own_update on storage.objects;
drop policy if exists books_own_delete on storage.objects;
create policy books_own_select on storage.objects for select to authenticated
  using (bucket_id = 'books' and owner = auth.uid() and split_part(name, '/', 1) = auth.uid()::text);
create policy books_own_insert on storage.objects for insert to authenticated
  with check (bucket_id = 'books' and owner = auth.uid() and split_part(name, '/', 1) = auth.uid()::text);
create policy books_own_update on storage.objects for update to authenticated
  using (bucket_id = 'books' and owner = auth.uid() and split_part(name, '/', 1) = auth.uid()::text)
  with check (bucket_id = 'books' and owner = auth.uid() and split_part(name, '/', 1) = auth.uid()::text);
create policy books_own_delete on storage.objects for delete to authenticated
  using (bucket_id = 'books' and owner = auth.uid() and split_part(name, '/', 1) = auth.uid()::text);
